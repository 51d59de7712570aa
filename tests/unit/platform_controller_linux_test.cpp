// The Linux controller backend through its real reading code, fed from stand-in devices: a folder
// of nodes that are FIFOs of input_event records, described by a sysfs-like folder beside it.
#include <gtest/gtest.h>
#include <linux/input.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <fcntl.h>
#include <mutex>

#include "platform/controller.hpp"
#include "platform/controller_linux.hpp"
#include "support/process.hpp"

namespace kov::platform::controller {
namespace {

using Kind = Event::Kind;
namespace fs = std::filesystem;

// One kernel input record as the raw bytes a read of the device would give, with its time left at
// zero.
std::string record(unsigned short type, unsigned short code, int value) {
  input_event ev{};
  ev.type = type;
  ev.code = code;
  ev.value = value;
  // The length is given because the record is full of zero bytes, at which a plain C string would
  // end.
  return std::string(reinterpret_cast<const char*>(&ev), sizeof ev);
}

// Joystick buttons set in the low word of the second long; a keyboard's keys only in the first.
constexpr const char* kWheelKeys = "ffff00000000 0 0 0 0";
constexpr const char* kKeyboardKeys = "0 0 0 0 0 fffffffffffffffe";

TEST(ControllerLinux, DecodesButtonsFromRecordsAndIgnoresTheRest) {
  const Device wheel{"/dev/input/event3", {1, 2, "Wheel"}, true, ""};
  struct Case {
    const char* name;
    // Each string is what one read returns, so a record split over two strings tests the
    // carry-over between reads.
    std::vector<std::string> reads;
    std::vector<std::pair<Kind, std::uint32_t>> events;
  };
  // For a key record 1 is a press, 0 a release and 2 the kernel's auto-repeat, which must not
  // count as a second press. The split row cuts at byte 10, inside the record, so its event can
  // come only with the second read. SYN_DROPPED means the kernel lost events, so releases may be
  // missing; it is reported as Gone with button 0.
  const Case cases[] = {
      {"press and release", {record(EV_KEY, BTN_TRIGGER, 1) + record(EV_SYN, SYN_REPORT, 0) + record(EV_KEY, BTN_TRIGGER, 0)},
       {{Kind::Press, BTN_TRIGGER}, {Kind::Release, BTN_TRIGGER}}},
      {"auto-repeat is no press", {record(EV_KEY, BTN_THUMB, 1) + record(EV_KEY, BTN_THUMB, 2)}, {{Kind::Press, BTN_THUMB}}},
      {"axes, pedals and hats are no buttons",
       {record(EV_ABS, ABS_X, 30000) + record(EV_ABS, ABS_Z, 255) + record(EV_ABS, ABS_HAT0X, -1) + record(EV_MSC, MSC_SCAN, 9)},
       {}},
      {"a record cut in two by a read", {record(EV_KEY, BTN_TRIGGER_HAPPY3, 1).substr(0, 10), record(EV_KEY, BTN_TRIGGER_HAPPY3, 1).substr(10)},
       {{Kind::Press, BTN_TRIGGER_HAPPY3}}},
      {"lost events forget what is held", {record(EV_SYN, SYN_DROPPED, 0)}, {{Kind::Gone, 0}}},
  };
  for (const Case& c : cases) {
    // Kept across the reads of one case, since it holds the bytes of an unfinished record, and
    // fresh for the next case.
    std::string partial;
    std::vector<std::pair<Kind, std::uint32_t>> got;
    for (const std::string& bytes : c.reads)
      for (const Event& e : decodeEvents(wheel, partial, bytes)) {
        EXPECT_EQ(e.id, wheel.id) << c.name;
        got.emplace_back(e.kind, e.button);
      }
    EXPECT_EQ(got, c.events) << c.name;
    // Every row ends on a whole record, so bytes left here would be put in front of the next read
    // and shift all that follows.
    EXPECT_TRUE(partial.empty()) << c.name;
  }
}

TEST(ControllerLinux, TellsControllersFromKeyboardsAndSaysHowToGetAccess) {
  // The mask is hex words with the highest first. With 64-bit words the first of five covers codes
  // 256 to 319, and its bits 32 to 47 are codes 288 to 303, which begin at BTN_TRIGGER.
  EXPECT_TRUE(hasControllerButtons(kWheelKeys));
  // The first of twelve words starts at code 704, which is BTN_TRIGGER_HAPPY1, so a device with
  // only these extra buttons counts too.
  EXPECT_TRUE(hasControllerButtons("ff 0 0 0 0 0 0 0 0 0 0 0"));  // BTN_TRIGGER_HAPPY1.. alone
  EXPECT_FALSE(hasControllerButtons(kKeyboardKeys));
  EXPECT_FALSE(hasControllerButtons("0"));
  // Text that is no hex number means no controller, not an error.
  EXPECT_FALSE(hasControllerButtons("zz 0"));
  const std::string denied = openProblem(EACCES);
  EXPECT_NE(denied.find("Permission denied"), std::string::npos);
  EXPECT_NE(denied.find("\"input\""), std::string::npos);
  EXPECT_NE(denied.find("TAG+=\"uaccess\""), std::string::npos);
}

// Events and device changes as the watcher's thread reports them.
class Recorder {
 public:
  void onEvent(const Event& e) {
    std::lock_guard lock(m_);
    events_.push_back(e);
    cv_.notify_all();
  }
  void onChanged() {
    std::lock_guard lock(m_);
    ++changes_;
    cv_.notify_all();
  }
  // Waits until `pred` holds over the events recorded; false after a generous while.
  bool waitFor(const std::function<bool(const std::vector<Event>&)>& pred) {
    // Events recorded before the call count as well, because the predicate is tried before any
    // waiting. It runs with the mutex held, so it must not call back into the recorder.
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return pred(events_); });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Event> events_;
  int changes_ = 0;
};

// A temporary pair of folders in place of the system's: dev holds the nodes and sys what is known
// of each. Describe a node before making it, as the watcher may look it up the moment it appears.
class StandInDevices {
 public:
  StandInDevices() {
    fs::create_directories(dev());
    fs::create_directories(sys());
  }
  fs::path dev() const { return dir_.path() / "dev"; }
  fs::path sys() const { return dir_.path() / "sys"; }
  Paths paths() const { return {dev().string(), sys().string()}; }
  void describe(const std::string& node, const std::string& name, const char* keys) {
    const fs::path d = sys() / node / "device";
    fs::create_directories(d / "id");
    fs::create_directories(d / "capabilities");
    test::writeFile(d / "name", name + "\n");
    // Vendor and product are written as hex text with a newline, and the test expects them back as
    // the numbers 0x0eb7 and 0x0024.
    test::writeFile(d / "id" / "vendor", "0eb7\n");
    test::writeFile(d / "id" / "product", "0024\n");
    test::writeFile(d / "capabilities" / "key", std::string(keys) + "\n");
  }
  // The FIFO is made in the folder where the watcher can see it only once complete.
  void fifo(const std::string& node) {
    const fs::path made = dir_.path() / node;
    // A failed assertion here leaves only this function, not the calling test, which then goes on
    // without the node.
    ASSERT_EQ(::mkfifo(made.c_str(), 0600), 0) << std::strerror(errno);
    fs::rename(made, dev() / node);
  }

 private:
  test::TempDir dir_;
};

// The FIFO's writing end once the watcher has opened its reading end; -1 if it never does.
int openWriter(const fs::path& node) {
  // Opening a FIFO for writing without blocking fails with ENXIO as long as nobody reads it. That
  // is tried again every 10 ms, up to 1000 times or about ten seconds; other errors end the wait
  // at once.
  for (int i = 0; i < 1000; ++i) {
    const int fd = ::open(node.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) return fd;
    if (errno != ENXIO) return -1;
    ::usleep(10000);
  }
  return -1;
}

// Matches the end of the path, since the temporary folder in front of it differs from run to run.
bool hasNode(const std::vector<Device>& devices, const std::string& suffix, bool readable) {
  return std::any_of(devices.begin(), devices.end(),
                     [&](const Device& d) { return d.node.ends_with(suffix) && d.readable == readable; });
}

TEST(ControllerLinux, ReadsStandInDevicesThatComeAndGo) {
  StandInDevices devices;
  devices.describe("event3", "Wheel Base", kWheelKeys);
  devices.fifo("event3");
  devices.describe("event4", "Keyboard", kKeyboardKeys);
  devices.fifo("event4");
  // A node that refuses to open, even to root: a socket.
  devices.describe("event6", "Button Box", kWheelKeys);
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string socketPath = (devices.dev() / "event6").string();
  // The path is copied into a small fixed array, and the strict comparison leaves room for the
  // closing zero.
  ASSERT_LT(socketPath.size(), sizeof addr.sun_path);
  std::strcpy(addr.sun_path, socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);

  Recorder recorder;
  // Declared after the recorder and so destroyed before it, as its callbacks hold a reference to
  // the recorder.
  Watcher watcher;
  ASSERT_TRUE(watcher.start(devices.paths(), [&](const Event& e) { recorder.onEvent(e); }, [&] { recorder.onChanged(); }));
  // The devices already present must be listed once start returns; there is no waiting here.
  std::vector<Device> seen = watcher.devices();
  ASSERT_EQ(seen.size(), 2u) << "the keyboard is no controller";
  EXPECT_TRUE(hasNode(seen, "/event3", true));
  EXPECT_TRUE(hasNode(seen, "/event6", false));
  for (const Device& d : seen) {
    if (d.readable) {
      EXPECT_EQ(d.id, (Identity{0x0eb7, 0x0024, "Wheel Base"}));
    } else {
      EXPECT_NE(d.problem.find("cannot be opened"), std::string::npos) << d.problem;
    }
  }

  const int writer = openWriter(devices.dev() / "event3");
  ASSERT_GE(writer, 0);
  // Four records but two events: the axis and the auto-repeat are dropped.
  const std::string records = record(EV_ABS, ABS_X, 100) + record(EV_KEY, BTN_TRIGGER, 1) +
                              record(EV_KEY, BTN_TRIGGER, 2) + record(EV_KEY, BTN_TRIGGER, 0);
  ASSERT_EQ(::write(writer, records.data(), records.size()), static_cast<ssize_t>(records.size()));
  // Waiting for each step's events before the next step fixes their order across the two devices,
  // which the final comparison depends on.
  ASSERT_TRUE(recorder.waitFor([](const std::vector<Event>& e) { return e.size() >= 2; }));

  // A device plugged in while watching is read too.
  devices.describe("event9", "Button Box", kWheelKeys);
  devices.fifo("event9");
  const int second = openWriter(devices.dev() / "event9");
  ASSERT_GE(second, 0);
  const std::string press = record(EV_KEY, BTN_BASE, 1);
  ASSERT_EQ(::write(second, press.data(), press.size()), static_cast<ssize_t>(press.size()));
  ASSERT_TRUE(recorder.waitFor([](const std::vector<Event>& e) { return e.size() >= 3; }));

  // Unplugged: the reader reports it gone and lists it no more.
  ::close(writer);
  // Closing the only writing end gives the reader an end of file, which is how a FIFO plays an
  // unplugged device. No button is held by then, and the fourth event is the Gone.
  ASSERT_TRUE(recorder.waitFor([](const std::vector<Event>& e) { return e.size() >= 4; }));
  fs::remove(devices.dev() / "event3");
  ::close(second);
  ASSERT_TRUE(recorder.waitFor([](const std::vector<Event>& e) { return e.size() >= 5; }));
  watcher.stop();
  ::close(sock);

  std::vector<std::tuple<Kind, std::string, std::uint32_t>> got;
  // Used here to read the events under the lock. The predicate returns true the first time, so it
  // runs just once and copies each event once.
  recorder.waitFor([&](const std::vector<Event>& events) {
    for (const Event& e : events) got.emplace_back(e.kind, fs::path(e.node).filename().string(), e.button);
    return true;
  });
  const std::vector<std::tuple<Kind, std::string, std::uint32_t>> expected{
      {Kind::Press, "event3", BTN_TRIGGER}, {Kind::Release, "event3", BTN_TRIGGER}, {Kind::Press, "event9", BTN_BASE},
      {Kind::Gone, "event3", 0},           {Kind::Gone, "event9", 0}};
  EXPECT_EQ(got, expected);
  // The socket for event6 is still in the folder, so the list is empty because the watcher was
  // stopped.
  EXPECT_TRUE(watcher.devices().empty());
}

TEST(ControllerLinux, AMissingInputFolderIsAnErrorNotACrash) {
  test::TempDir dir;
  Watcher watcher;
  // The third argument, the callback for device changes, can be left out. The failure comes back
  // as a result with the system's own text.
  Result<void> started = watcher.start({(dir.path() / "none").string(), (dir.path() / "sys").string()}, [](const Event&) {});
  ASSERT_FALSE(started);
  EXPECT_NE(started.error().text.find("No such file or directory"), std::string::npos) << started.error().text;
  EXPECT_TRUE(watcher.devices().empty());
}

TEST(ControllerLinux, NamesButtonsAsADriverCountsThem) {
  // The count starts at 1, so BTN_BASE6, eleven codes after BTN_TRIGGER, is Button 12. The
  // BTN_TRIGGER_HAPPY codes have a range of their own from 32, and a code that is no joystick
  // button goes by its kernel name.
  EXPECT_EQ(buttonName(BTN_TRIGGER), "Button 1");
  EXPECT_EQ(buttonName(BTN_BASE6), "Button 12");
  EXPECT_EQ(buttonName(BTN_TRIGGER_HAPPY1), "Button 32");
  EXPECT_EQ(buttonName(KEY_ENTER), "KEY_ENTER");
}

}  // namespace
}  // namespace kov::platform::controller
