// The overlay settings store in the real binary: the route over HTTP, the file it keeps in the
// working folder, and a restart that brings the settings back (and clears what a kill left).
#include <gtest/gtest.h>

#include "support/app.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

const char* kFile = "kov_driver_overlay_settings.json";

class OverlaySettingsServer : public OnEachHost {};
KOV_ON_EACH_HOST(OverlaySettingsServer);

HttpResult post(const App& app, const std::string& target, const std::string& body) {
  return httpRequest(app.port(), http::verb::post, target, body, {{"Content-Type", "application/json"}});
}

TEST_P(OverlaySettingsServer, QuickPostsAllReachTheFileAndSurviveARestart) {
  TempDir dir;
  const unsigned short port = freePort();
  {
    App app(onHost(host()), dir, port);
    HttpResult empty = app.get("/overlay-settings?profile=stream");
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.header("content-type"), "application/json");
    EXPECT_EQ(empty.body, "{}");

    // Back to back, without waiting for the file: both keys must end up in it.
    EXPECT_EQ(post(app, "/overlay-settings?profile=stream", R"({"key":"kov_overlay_gap_v1_stream","value":"40"})")
                  .status,
              204);
    EXPECT_EQ(post(app, "/overlay-settings?profile=stream", R"({"key":"kov_tel_scale_v1_stream","value":"1.5"})")
                  .status,
              204);
    EXPECT_EQ(post(app, "/overlay-settings?profile=stream", R"({"key":"","value":"x"})").status, 400);
    EXPECT_EQ(httpRequest(app.port(), http::verb::put, "/overlay-settings?profile=stream").status, 405);
    EXPECT_EQ(httpRequest(app.port(), http::verb::post, "/overlay-settings?profile=stream",
                          R"({"key":"k","value":"v"})", {{"Origin", "http://evil.example"}})
                  .status,
              403);

    const std::string expected =
        R"({"stream":{"kov_overlay_gap_v1_stream":"40","kov_tel_scale_v1_stream":"1.5"}})";
    EXPECT_TRUE(eventually([&] { return readFile(dir.path() / kFile) == expected; }, 5s)) << readFile(dir.path() / kFile);
    app.process().kill();
    app.process().waitExit(5s);
  }
  // The next start must not find the old instance's "listening" line.
  std::filesystem::remove(dir.path() / "kov_driver_control.log");
  App again(onHost(host()), dir, port);
  HttpResult back = again.get("/overlay-settings?profile=stream");
  EXPECT_EQ(back.body, "{\"kov_overlay_gap_v1_stream\":\"40\",\"kov_tel_scale_v1_stream\":\"1.5\"}\n");
}

// A kill during a save leaves a temporary file beside the runs or the overlay settings; the next
// start removes them and keeps the files themselves.
TEST_P(OverlaySettingsServer, AStartRemovesTheTemporaryFilesOfSavesCutShort) {
  TempDir dir;
  const char* leftovers[] = {"kov_driver_runs.json.tmp-Ab12Cd", "kov_driver_overlay_settings.json.tmp-x9Y8z7",
                             "kov_driver_overlay_settings.json.tmp"};
  for (const char* name : leftovers) {
    writeFile(dir.path() / name, "[\n  {\"lap\": 1");
    std::filesystem::last_write_time(dir.path() / name,
                                     std::filesystem::file_time_type::clock::now() - std::chrono::minutes(2));
  }
  writeFile(dir.path() / "kov_driver_runs.json", "[\n  1\n]");
  writeFile(dir.path() / kFile, R"({"p":{"a":"1"}})");
  App app(onHost(host()), dir, freePort());
  for (const char* name : leftovers)
    EXPECT_TRUE(eventually([&] { return !std::filesystem::exists(dir.path() / name); }, 5s)) << name;
  EXPECT_EQ(app.get("/runs").body, "[1]\n");
  EXPECT_EQ(app.get("/overlay-settings?profile=p").body, "{\"a\":\"1\"}\n");
}

}  // namespace
}  // namespace kov::test
