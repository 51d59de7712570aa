#pragma once
// Wheels, button boxes and pads: the devices seen, and each press and release of their buttons,
// read beside the game without taking the device from it. A device is known by what survives a
// replug or a reboot (vendor, product, name); its node is only where it sits now. Axes, pedals
// and hats never reach the caller.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kov::platform::controller {

struct Identity {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  std::string name;
  bool operator==(const Identity&) const = default;
};

struct Device {
  std::string node;  // where it sits now: "/dev/input/event7", or the Windows device path
  Identity id;
  bool readable = false;
  std::string problem;  // when not readable: the reason and what gives access
};

struct Event {
  enum class Kind { Press, Release, Gone };
  Kind kind = Kind::Press;
  std::string node;
  Identity id;
  std::uint32_t button = 0;  // the backend's code; Gone: none
};

// Where the backend looks. Linux: the event nodes and their sysfs descriptions (tests point both
// at a folder of their own); Windows ignores them.
struct Paths {
  std::string devices = "/dev/input";
  std::string descriptions = "/sys/class/input";
};

// Reads every controller on a thread of its own from start to stop; `events` runs on that
// thread, one event at a time, and `changed` after a device came or went. The devices present
// are listed when start returns (their first `changed` runs on the caller's thread).
class Watcher {
 public:
  Watcher();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  Result<void> start(const Paths& paths, std::function<void(const Event&)> events,
                     std::function<void()> changed = {});
  void stop();
  std::vector<Device> devices() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// The presses and releases that take a device's buttons from `before` to `now` (both ascending),
// releases first: for a backend that reads whole reports of what is held.
std::vector<Event> buttonChanges(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& now,
                                 const std::string& node, const Identity& id);

// The button as a driver reads it ("Button 5"), from the backend's code.
std::string buttonName(std::uint32_t button);

}  // namespace kov::platform::controller
