// The Windows program without its windows, as under Wine (which has no WebView2 Runtime) or on a
// PC that lacks libwebview.dll, or with a runtime that cannot make a window (named by the
// environment, here an empty folder; on a PC, one still held by the previous build's browser
// processes after an update), which is tried again for a while first: one log line that says
// which, and the control page served all the same at the address the program prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

#include "support/net.hpp"
#include "support/process.hpp"
#include "support/wine.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The log's lines whose message (after the date and the time) begins with `prefix`.
std::vector<std::string> messagesBeginning(const std::string& log, const std::string& prefix) {
  std::vector<std::string> found;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.size() > 20 && line.compare(20, prefix.size(), prefix) == 0) found.push_back(line.substr(20));
  }
  return found;
}

// A Linux path as Wine's Z: drive shows it.
std::string windowsPath(const fs::path& path) {
  std::string out = "Z:" + path.string();
  std::replace(out.begin(), out.end(), '/', '\\');
  return out;
}

TEST(WindowsWebView, WithoutWhatTheWindowsNeedTheProgramSaysWhichAndServesThePages) {
  TempDir alone;  // a copy of the program with nothing beside it
  fs::copy_file(windowsBinary("kov_driver_control.exe"), alone.path() / "kov_driver_control.exe");
  struct Case {
    const char* what;
    fs::path exe;
    std::string logLine;  // the one "web view:" line, or its beginning
    std::vector<std::string> env;
  } cases[] = {
      {"no runtime", windowsBinary("kov_driver_control.exe"),
       "web view: the Microsoft Edge WebView2 Runtime is not installed", {}},
      {"no library", alone.path() / "kov_driver_control.exe", "web view: libwebview.dll is missing from ", {}},
      {"a runtime that makes no window", windowsBinary("kov_driver_control.exe"),
       "web view: cannot create a window, tried for 10 s",
       {"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=" + windowsPath(alone.path())}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir work;
    const unsigned short port = freePort();
    auto app = startUnderWine(c.exe, {"--port", std::to_string(port)}, work.path(), c.env);
    ASSERT_TRUE(waitForPort(port, 90s)) << app->stderrText();
    const std::string address = "http://localhost:" + std::to_string(port) + "/";
    ASSERT_TRUE(eventually([&] { return app->stdoutText().find(address) != std::string::npos; }, 30s))
        << app->stdoutText() << app->stderrText();

    const std::string log = readFile(work.path() / "kov_driver_control.log");
    const std::vector<std::string> lines = messagesBeginning(log, "web view:");
    ASSERT_EQ(lines.size(), 1u) << log;
    EXPECT_EQ(lines[0].rfind(c.logLine, 0), 0u) << lines[0];

    HttpResult page = httpRequest(port, http::verb::get, "/");
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("KOV Driver Control"), std::string::npos);
    httpRequest(port, http::verb::post, "/shutdown");
    EXPECT_EQ(app->waitExit(30s), 0);
  }
}

}  // namespace
}  // namespace kov::test
