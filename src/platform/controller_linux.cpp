// Controllers on Linux: the event nodes of /dev/input, read beside the game. A node is opened
// read-only and never grabbed, so the game keeps the device and its force feedback. inotify on
// the folder follows devices that come and go, and a node whose rights change (udev applies its
// rules just after the node appears).
#include <fcntl.h>
#include <libevdev/libevdev.h>
#include <linux/input.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <map>
#include <optional>
#include <set>
#include <mutex>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/controller.hpp"
#include "platform/controller_linux.hpp"

namespace kov::platform::controller {

namespace {

constexpr unsigned kJoystickFirst = BTN_JOYSTICK;    // 0x120: joysticks, wheels, pads
constexpr unsigned kJoystickLast = BTN_THUMBR;       // 0x13e
constexpr unsigned kExtraFirst = BTN_TRIGGER_HAPPY;  // 0x2c0: the buttons past the first 32
constexpr unsigned kExtraLast = BTN_TRIGGER_HAPPY40;

bool isControllerButton(unsigned code) {
  return (code >= kJoystickFirst && code <= kJoystickLast) || (code >= kExtraFirst && code <= kExtraLast);
}

std::string readLine(const std::string& path) {
  Result<std::string> content = files::readWhole(path);
  return content ? std::string(text::trim(*content)) : std::string();
}

std::uint16_t readHex(const std::string& path) {
  const std::string t = readLine(path);
  char* end = nullptr;
  const unsigned long n = std::strtoul(t.c_str(), &end, 16);
  return t.empty() || *end != '\0' || n > 0xffff ? 0 : static_cast<std::uint16_t>(n);
}

struct Node {
  Device device;
  int fd = -1;
  std::string partial;  // a record cut in two by a read
};

}  // namespace

bool hasControllerButtons(std::string_view bitmap) {
  // Words of the platform's long, most significant first, as the kernel writes them.
  std::vector<std::string_view> words;
  while (!bitmap.empty()) {
    const std::size_t space = bitmap.find(' ');
    words.push_back(text::trim(bitmap.substr(0, space)));
    if (space == std::string_view::npos) break;
    bitmap.remove_prefix(space + 1);
  }
  constexpr unsigned kBits = sizeof(unsigned long) * 8;
  for (std::size_t w = 0; w < words.size(); ++w) {
    const std::string word(words[words.size() - 1 - w]);
    char* end = nullptr;
    const unsigned long bits = std::strtoul(word.c_str(), &end, 16);
    if (word.empty() || *end != '\0') return false;
    for (unsigned b = 0; b < kBits; ++b)
      if ((bits >> b & 1u) != 0 && isControllerButton(static_cast<unsigned>(w * kBits + b))) return true;
  }
  return false;
}

std::string openProblem(int error) {
  std::string out = "cannot be opened: ";
  out += std::strerror(error);
  if (error == EACCES || error == EPERM)
    out += " (add your user to the group that owns the node, usually \"input\", and log in again; or give the"
           " device to the seat's user with a udev rule: SUBSYSTEM==\"input\", ENV{ID_INPUT_JOYSTICK}==\"1\","
           " TAG+=\"uaccess\")";
  return out;
}

std::vector<Event> decodeEvents(const Device& device, std::string& partial, std::string_view bytes) {
  partial.append(bytes);
  std::vector<Event> out;
  std::size_t at = 0;
  for (; at + sizeof(input_event) <= partial.size(); at += sizeof(input_event)) {
    input_event ev;
    std::memcpy(&ev, partial.data() + at, sizeof ev);
    if (ev.type == EV_SYN && ev.code == SYN_DROPPED) {
      // Events were lost: what is held is unknown, so forget it rather than fire on a guess.
      out.push_back({Event::Kind::Gone, device.node, device.id, 0});
      continue;
    }
    // A key's value 2 is the kernel's auto-repeat; axes, hats and the rest are not buttons.
    if (ev.type != EV_KEY || ev.value < 0 || ev.value > 1) continue;
    out.push_back({ev.value == 1 ? Event::Kind::Press : Event::Kind::Release, device.node, device.id, ev.code});
  }
  partial.erase(0, at);
  return out;
}

struct Watcher::Impl {
  Paths paths;
  std::function<void(const Event&)> events;
  std::function<void()> changed;
  int inotifyFd = -1;
  int wakeFd = -1;
  std::thread thread;
  mutable std::mutex mutex;  // guards nodes' devices for devices()
  std::map<std::string, Node> nodes;  // by file name ("event7")

  // The node as it is now: readable with its identity, not a controller (none), or listed with
  // why it cannot be read.
  std::optional<Node> probe(const std::string& name) {
    Node n;
    n.device.node = paths.devices + "/" + name;
    const std::string sys = paths.descriptions + "/" + name + "/device/";
    n.device.id = {readHex(sys + "id/vendor"), readHex(sys + "id/product"), readLine(sys + "name")};
    const std::string keyBits = readLine(sys + "capabilities/key");
    n.fd = ::open(n.device.node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (n.fd < 0) {
      const int error = errno;
      if (error == ENOENT || error == ENODEV) return std::nullopt;  // gone already
      if (!keyBits.empty() && !hasControllerButtons(keyBits)) return std::nullopt;
      if (n.device.id.name.empty()) n.device.id.name = name;
      n.device.problem = openProblem(error);
      return n;
    }
    libevdev* dev = nullptr;
    bool controller = false;
    if (libevdev_new_from_fd(n.fd, &dev) == 0) {
      n.device.id = {static_cast<std::uint16_t>(libevdev_get_id_vendor(dev)),
                     static_cast<std::uint16_t>(libevdev_get_id_product(dev)),
                     libevdev_get_name(dev) != nullptr ? libevdev_get_name(dev) : ""};
      for (unsigned c = kJoystickFirst; c <= kExtraLast && !controller; ++c)
        controller = isControllerButton(c) && libevdev_has_event_code(dev, EV_KEY, c) == 1;
      libevdev_free(dev);
    } else {
      // Not a node the kernel answers for (a stand-in): its sysfs description says what it is.
      controller = hasControllerButtons(keyBits);
    }
    if (!controller) {
      ::close(n.fd);
      return std::nullopt;
    }
    if (n.device.id.name.empty()) n.device.id.name = name;
    n.device.readable = true;
    return n;
  }

  void forget(std::map<std::string, Node>::iterator it) {
    if (it->second.fd >= 0) {
      ::close(it->second.fd);
      events({Event::Kind::Gone, it->second.device.node, it->second.device.id, 0});
    }
    std::lock_guard lock(mutex);
    nodes.erase(it);
  }

  // Opens what is new and what could not be read before; forgets what went away.
  void rescan() {
    std::set<std::string> present;
    if (DIR* dir = ::opendir(paths.devices.c_str())) {
      while (dirent* e = ::readdir(dir))
        if (std::string_view(e->d_name).starts_with("event")) present.insert(e->d_name);
      ::closedir(dir);
    }
    bool any = false;
    for (auto it = nodes.begin(); it != nodes.end();) {
      auto next = std::next(it);
      if (present.count(it->first) == 0 || it->second.fd < 0) {
        forget(it);
        any = true;
      }
      it = next;
    }
    for (const std::string& name : present) {
      if (nodes.count(name) != 0) continue;
      if (std::optional<Node> n = probe(name)) {
        std::lock_guard lock(mutex);
        nodes.emplace(name, std::move(*n));
        any = true;
      }
    }
    if (any && changed) changed();
  }

  void readNode(std::map<std::string, Node>::iterator it) {
    char buf[sizeof(input_event) * 64];
    for (;;) {
      const ssize_t n = ::read(it->second.fd, buf, sizeof buf);
      if (n > 0) {
        for (const Event& e : decodeEvents(it->second.device, it->second.partial, std::string_view(buf, n))) events(e);
        continue;
      }
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
      // Unplugged (ENODEV) or, for a stand-in, its writer gone: read it no more.
      forget(it);
      if (changed) changed();
      return;
    }
  }

  void run() {
    for (;;) {
      std::vector<pollfd> fds{{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
      std::vector<std::string> names;
      for (const auto& [name, node] : nodes) {
        if (node.fd < 0) continue;
        fds.push_back({node.fd, POLLIN, 0});
        names.push_back(name);
      }
      if (::poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        char buf[4096];
        while (::read(inotifyFd, buf, sizeof buf) > 0) {
        }
        rescan();
      }
      for (std::size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        auto it = nodes.find(names[i - 2]);
        if (it != nodes.end() && it->second.fd == fds[i].fd) readNode(it);
      }
    }
  }
};

Watcher::Watcher() : impl_(std::make_unique<Impl>()) {}
Watcher::~Watcher() { stop(); }

Result<void> Watcher::start(const Paths& paths, std::function<void(const Event&)> events, std::function<void()> changed) {
  stop();
  impl_->paths = paths;
  impl_->events = std::move(events);
  impl_->changed = std::move(changed);
  impl_->inotifyFd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (impl_->inotifyFd < 0) return wrapError("controller: inotify", std::strerror(errno));
  if (::inotify_add_watch(impl_->inotifyFd, paths.devices.c_str(),
                          IN_CREATE | IN_DELETE | IN_ATTRIB | IN_MOVED_TO | IN_MOVED_FROM) < 0) {
    const int error = errno;
    ::close(impl_->inotifyFd);
    impl_->inotifyFd = -1;
    return wrapError("controller: " + paths.devices, std::strerror(error));
  }
  impl_->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->wakeFd < 0) {
    ::close(impl_->inotifyFd);
    impl_->inotifyFd = -1;
    return wrapError("controller: eventfd", std::strerror(errno));
  }
  impl_->rescan();  // the devices there now are listed when start returns
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  return {};
}

void Watcher::stop() {
  if (impl_->thread.joinable()) {
    const std::uint64_t one = 1;
    if (::write(impl_->wakeFd, &one, sizeof one) < 0) {
      // An eventfd write fails only when its counter is full, which still wakes the thread.
    }
    impl_->thread.join();
  }
  for (auto& [name, node] : impl_->nodes)
    if (node.fd >= 0) ::close(node.fd);
  {
    std::lock_guard lock(impl_->mutex);
    impl_->nodes.clear();
  }
  for (int* fd : {&impl_->inotifyFd, &impl_->wakeFd}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

std::vector<Device> Watcher::devices() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Device> out;
  for (const auto& [name, node] : impl_->nodes) out.push_back(node.device);
  return out;
}

std::string buttonName(std::uint32_t button) {
  if (button >= kJoystickFirst && button <= kJoystickLast) return "Button " + std::to_string(button - kJoystickFirst + 1);
  if (button >= kExtraFirst && button <= kExtraLast)
    return "Button " + std::to_string(button - kExtraFirst + (kJoystickLast - kJoystickFirst + 2));
  const char* name = libevdev_event_code_get_name(EV_KEY, button);
  return name != nullptr ? std::string(name) : "Button code " + std::to_string(button);
}

}  // namespace kov::platform::controller
