// The Windows program under Wine: it serves the control page, logs in its working folder,
// refuses to run twice and ends on /shutdown.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <filesystem>

#include "base/files.hpp"
#include "support/app.hpp"
#include "support/wine.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

TEST(WineApp, ServesLogsRefusesASecondInstanceAndShutsDown) {
  App app(onHost(Host::Wine));
  const std::string port = std::to_string(app.port());

  HttpResult page = app.get("/");
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("KOV Driver Control"), std::string::npos);
  EXPECT_EQ(page.header("cache-control"), "no-store, must-revalidate");
  EXPECT_EQ(app.get("/no-such-file").status, 404);
  EXPECT_TRUE(eventually([&] { return app.process().stdoutText().find("open http://localhost:" + port + "/") != std::string::npos; }))
      << app.process().stdoutText();
  std::string log = app.log();
  EXPECT_EQ(log.find(" KOV Driver Control starting\u2026\n"), 19u) << log;  // after the date and time
  EXPECT_NE(log.find("local server listening on port " + port + "\n"), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << "line ends as on Linux";

  // A second start on the same port: the already-running text, code 1, the first one serving on.
  // (--headless, which App passes, leaves the box out: under Wine without a display it would
  // return at once anyway.)
  auto second = startUnderWine(windowsBinary("kov_driver_control.exe"), {"--headless", "--port", port}, app.dir());
  EXPECT_EQ(second->waitExit(30s), std::optional<int>(1));
  EXPECT_NE(withLinuxLineEnds(second->stderrText()).find("Already Running\nKOV Driver Control is already running.\n\nClick  \u2715 Quit  in the existing window, then launch again."),
            std::string::npos)
      << second->stderrText();
  EXPECT_TRUE(app.waitForLog("listen failed (port " + port + " already in use): ")) << app.log();
  EXPECT_EQ(app.get("/").status, 200);

  HttpResult bye = httpRequest(app.port(), http::verb::post, "/shutdown");
  EXPECT_EQ(bye.status, 200);
  EXPECT_EQ(bye.body, "{\"status\":\"shutting down\"}\n");
  EXPECT_EQ(app.process().waitExit(15s), std::optional<int>(0));
}

// A driver whose folders are named outside ASCII: started there, with its settings named on the
// command line, the program reads them and keeps its log and its files beside them.
TEST(WineApp, RunsFromAFolderNamedOutsideAscii) {
  TempDir root;
  const std::filesystem::path dir = root.path() / files::utf8Path("J\u00f6rg \u00dcnal/\u0420\u0430\u0431\u043e\u0447\u0438\u0439 \u0441\u0442\u043e\u043b/KOV \u65e5\u672c");
  std::filesystem::create_directories(dir);
  const std::filesystem::path settings = dir / "kov_driver_settings.json";
  writeFile(settings, R"({"leagues":[{"id":"kov","name":"KOV","fullName":"KOV \u00d6sterreich","password":"j\u00f6rg"}]})");
  const unsigned short port = freePort();
  auto p = startUnderWine(windowsBinary("kov_driver_control.exe"),
                          {"--headless", "--port", std::to_string(port), "--settings", files::utf8Text(settings)}, dir);
  ASSERT_TRUE(eventually([&] { return readFile(dir / "kov_driver_control.log").find("local server listening") != std::string::npos; }, 30s))
      << p->stderrText();
  EXPECT_NE(httpRequest(port, http::verb::get, "/app-config").body.find("KOV \u00d6sterreich"), std::string::npos);
  EXPECT_EQ(httpRequest(port, http::verb::post, "/league-login", "{\"password\":\"j\u00f6rg\"}").status, 200);
  HttpResult saved = httpRequest(port, http::verb::post, "/runs", R"({"driver":"J\u00f6rg"})");
  EXPECT_EQ(saved.status, 200) << saved.body;
  EXPECT_TRUE(eventually([&] { return std::filesystem::exists(dir / "kov_driver_runs.json"); })) << saved.body;
}

// The diagnostics name the Windows system the program runs on (and that it is Wine), no WebView2
// runtime where none is installed, and each monitor with a size and a scale.
TEST(WineApp, DiagnosticsNameTheSystemAndTheMonitors) {
  App app(onHost(Host::Wine));
  HttpResult r = app.get("/diagnostics");
  ASSERT_EQ(r.status, 200);
  const boost::json::object display = boost::json::parse(r.body).at("display").as_object();
  const std::string system(display.at("system").as_string());
  EXPECT_EQ(system.rfind("Windows ", 0), 0u) << system;
  EXPECT_NE(system.find("under Wine"), std::string::npos) << system;
  EXPECT_TRUE(display.at("webViewRuntime").is_null()) << r.body;
  for (const boost::json::value& m : display.at("monitors").as_array()) {
    EXPECT_GT(m.at("width").to_number<double>(), 0) << r.body;
    EXPECT_GT(m.at("scale").to_number<double>(), 0) << r.body;
  }
}

// The monitors the overlay can be put on, as the control page lists them: each by its display
// device, read without the web view's library (which this prefix lacks), one of them primary.
TEST(WineApp, OverlayMonitorsAreListedByTheirDisplayDevices) {
  App app(onHost(Host::Wine));
  HttpResult r = app.get("/overlay-desktop");
  ASSERT_EQ(r.status, 200);
  const boost::json::array monitors = boost::json::parse(r.body).at("monitors").as_array();
  ASSERT_FALSE(monitors.empty()) << r.body;
  std::size_t primaries = 0;
  for (const boost::json::value& m : monitors) {
    EXPECT_EQ(std::string(m.at("name").as_string()).rfind("\\\\.\\DISPLAY", 0), 0u) << r.body;
    EXPECT_GT(m.at("width").to_number<double>(), 0) << r.body;
    if (m.at("primary").as_bool()) ++primaries;
  }
  EXPECT_EQ(primaries, 1u) << r.body;
  EXPECT_TRUE(monitors[0].at("primary").as_bool()) << "the primary first";
}

}  // namespace
}  // namespace kov::test
