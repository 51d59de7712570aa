// The Windows program under Wine: it serves the control page, logs in its working folder,
// refuses to run twice and ends on /shutdown.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace kov::test
