// The window toolkit is loaded only when a display is used: a run without windows never maps
// GTK, WebKit or what they pull in.
#include <gtest/gtest.h>

#include <sstream>

#include "support/app.hpp"
#include "support/xvfb.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

// The lines of the process's memory map that belong to the window toolkit.
std::string toolkitMappings(pid_t pid) {
  std::istringstream maps(readFile("/proc/" + std::to_string(pid) + "/maps"));
  std::string found;
  for (std::string line; std::getline(maps, line);) {
    for (const char* name : {"libgtk-3", "libgdk-3", "libwebkit2gtk", "libjavascriptcoregtk", "memfd:kov-gui"}) {
      if (line.find(name) != std::string::npos) {
        found += line + "\n";
        break;
      }
    }
  }
  return found;
}

// The application without --headless, in its own folder, with the given environment.
struct WindowedRun {
  explicit WindowedRun(std::vector<std::string> env)
      : port(freePort()),
        process(binaryPath("kov_driver_control"),
                {"--port", std::to_string(port), "--shm-name", "kov-test-" + std::to_string(port), "--data-dir",
                 (dir.path() / "data").string()},
                dir.path(), std::move(env)) {}
  std::string log() const { return readFile(dir.path() / "kov_driver_control.log"); }
  bool waitForLog(const std::string& text) const {
    return eventually([&] { return log().find(text) != std::string::npos; }, 30s);
  }

  TempDir dir;
  unsigned short port;
  Process process;
};

TEST(PlatformToolkit, HeadlessRunsNeverMapTheToolkit) {
  App headless;  // --headless
  EXPECT_EQ(toolkitMappings(headless.process().pid()), "");

  // No display named: nothing to connect to, so nothing is loaded to try.
  WindowedRun noDisplay({"DISPLAY=", "WAYLAND_DISPLAY="});
  ASSERT_TRUE(noDisplay.waitForLog("local server listening")) << noDisplay.process.stderrText();
  ASSERT_TRUE(eventually([&] { return noDisplay.process.stdoutText().find("in a browser") != std::string::npos; }));
  EXPECT_EQ(toolkitMappings(noDisplay.process.pid()), "");
}

TEST(PlatformToolkit, WindowedRunLoadsTheBuiltInToolkit) {
  Xvfb x;
  WindowedRun app(x.clientEnvironment());
  ASSERT_TRUE(eventually([&] { return x.findWindow("KOV Driver Control") != 0; }, 30s))
      << app.process.stderrText();
  const std::string mapped = toolkitMappings(app.process.pid());
  for (const char* name : {"libgtk-3", "libwebkit2gtk", "memfd:kov-gui"})
    EXPECT_NE(mapped.find(name), std::string::npos) << name << " is not mapped:\n" << mapped;
}

}  // namespace
}  // namespace kov::test
