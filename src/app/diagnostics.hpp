#pragma once
// The diagnostics: what the driver needs when the overlay shows nothing, built in one place for
// GET /diagnostics and for `--doctor`. Nothing here runs until somebody asks; the only standing
// costs are the hub's message counters and the block watch of the poll loop.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/options.hpp"
#include "app/settings.hpp"
#include "core/hub.hpp"
#include "game/block_watch.hpp"
#include "overlay/controller_bindings.hpp"
#include "platform/controller.hpp"
#include "platform/screen.hpp"

namespace kov::app {

// One verdict with what to do about it, as `--doctor` prints it and the page shows it.
struct Check {
  bool ok = false;
  std::string text;
};

struct RestProbe {
  bool reachable = false;
  std::string error;
};
inline constexpr std::chrono::milliseconds kRestProbeTimeout{800};
// One GET of the game's state with a short time-out.
RestProbe probeGameRest(const std::string& baseUrl);

// Where the operating system shows a shared-memory block of that name.
std::string blockPath(const std::string& shmName);

Check blockCheck(const std::string& shmName, const game::BlockStatus& block, std::int64_t nowNs);
Check restCheck(const std::string& baseUrl, const RestProbe& probe);
Check relayCheck(const std::string& relayUrl, bool connected);
// Whether the overlay can be see-through on this desktop; no verdict without a display.
std::optional<Check> compositingCheck(platform::screen::Compositing compositing, const std::string& windowSystem);

// One line per controller seen (read, or why not and how to get access, with what its buttons
// do) and per bound device not connected; "none seen" without any. Only a device that cannot be
// read fails.
std::vector<Check> controllerChecks(const std::vector<platform::controller::Device>& devices,
                                    const overlay::ButtonBindings& bindings, const std::string& problem);

class Diagnostics {
 public:
  Diagnostics(const Options& options, const Settings& settings, core::Hub& hub, const game::BlockWatch& block,
              std::string relayUrl, std::string dataDir);
  // The snapshot as JSON. Probes the game's REST service on the calling thread, so it may take
  // up to kRestProbeTimeout: call it off the network thread. Rates are over the last one to two
  // seconds (since start for the first second).
  std::string snapshotJson();

 private:
  const Options& options_;
  const Settings& settings_;
  core::Hub& hub_;
  const game::BlockWatch& block_;
  const std::string relayUrl_;
  const std::string dataDir_;

  // The counters and the CPU time at one moment. Rates are taken against the newer of two kept
  // samples that is at least a second old, so two asks close together still see a whole second.
  struct Sample {
    std::int64_t ns = 0;
    double cpuSeconds = 0;
    std::vector<std::uint64_t> counts;
  };
  Sample takeSample(std::int64_t nowNs) const;

  std::mutex mu_;  // the samples and the last REST answer
  Sample older_, newer_;
  std::int64_t restAnsweredNs_ = 0;
};

// `--doctor`: the same checks once (the controllers as they are now and the stored bindings), one line each with ✓ or ✗, on `out`. Loads the settings, reads
// the block for up to ~2 s to see its clocks move, asks the game's REST service and dials the
// relay; takes no port. Returns 0 when every check passes, else 1.
int runDoctor(const Options& options, const std::string& executableDir, std::FILE* out);

}  // namespace kov::app
