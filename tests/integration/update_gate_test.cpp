// The update gate at start-up, headless: the real application asks league-sim for its
// channel's manifest, logs what it found and goes on to the control page.
#include <gtest/gtest.h>

#include <filesystem>

#include "support/app.hpp"
#include "support/league_sim.hpp"
#include "update/program_file.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The update channel the application reads on `host`.
std::string channelOf(Host host) {
  // A Wine host runs the Windows program, so it reads the Windows channel; the other host reads
  // the Linux one.
  return update::updateChannel("driver", host == Host::Wine ? update::System::WindowsX64 : update::System::LinuxX64);
}

// league-sim serving one manifest (or none) in `channel`.
struct UpdateServer {
  // An empty manifest still creates the channel folder but puts no latest.json in it, which is how
  // the "no manifest" case gets its status 404. The files are in place before league-sim starts.
  UpdateServer(const std::string& channel, const std::string& manifest) {
    fs::create_directories(files.path() / channel);
    if (!manifest.empty()) writeFile(files.path() / channel / "latest.json", manifest);
    sim = std::make_unique<LeagueSim>(LeagueSimOptions{{"--update-dir", files.path().string()}});
  }
  std::string settings() const { return R"({"leagueServer":")" + sim->url() + R"("})"; }
  // Declared before sim, so it is destroyed after it: the served folder outlives the server
  // reading from it.
  TempDir files;
  std::unique_ptr<LeagueSim> sim;
};

// As long as a SHA-256 digest in hex. No program is put in the channel to match it, because these
// tests stop at the offer.
const std::string kSha(64, 'a');

class UpdateGateHeadless : public OnEachHost {};
KOV_ON_EACH_HOST(UpdateGateHeadless);

TEST_P(UpdateGateHeadless, LogsWhatTheLeagueOffersAndServesTheControlPage) {
  struct Case {
    std::string name;
    std::string manifest;
    std::string line;
    bool otherSystem = false;  // published in the other system's channel
  };
  // The expected lines end in a newline so that a longer number cannot match: "latest 34" would
  // also be found in "latest 345". The forced case offers build 34 to build 34, where the same
  // manifest without force counts as up to date.
  const std::vector<Case> cases = {
      {"newer", R"({"build":35,"file":"kov_driver_control","sha256":")" + kSha + R"(","size":10})",
       "updater: build 35 available (current 34)\n"},
      {"same build", R"({"build":34,"file":"kov_driver_control","sha256":")" + kSha + R"("})",
       "updater: up to date (current 34, latest 34)\n"},
      {"forced", R"({"build":34,"force":true,"file":"kov_driver_control","sha256":")" + kSha + R"("})",
       "updater: build 34 available (current 34)\n"},
      {"no manifest", "", "updater: check failed (continuing to app): update check: status 404\n"},
      {"no file", R"({"build":35,"file":"","sha256":")" + kSha + R"("})",
       "updater: check failed (continuing to app): update check: manifest missing file\n"},
      {"no checksum", R"({"build":35,"file":"kov_driver_control"})",
       "updater: check failed (continuing to app): update check: manifest missing sha256\n"},
      // Each system reads its own channel: a build published for the other is never seen.
      {"other system's channel", R"({"build":35,"file":"kov_driver_control","sha256":")" + kSha + R"("})",
       "updater: check failed (continuing to app): update check: status 404\n", true},
  };
  const std::string own = channelOf(host());
  const std::string other = channelOf(host() == Host::Wine ? Host::Linux : Host::Wine);
  for (const auto& c : cases) {
    UpdateServer server(c.otherSystem ? other : own, c.manifest);
    AppOptions options = onHost(host());
    options.settingsJson = server.settings();
    App app(options);
    ASSERT_TRUE(app.waitForLog(c.line)) << c.name << "\n" << app.log();
    // The channel named is the application's own even when the manifest was published in the other
    // one, so that case's 404 comes from asking the right place. The log is read without waiting,
    // which relies on this line being written before the result awaited above.
    EXPECT_NE(app.log().find("updater: checking channel " + own + " (" + server.sim->url() + "/update/" + own +
                             "/latest.json)\n"),
              std::string::npos)
        << c.name << "\n" << app.log();
    // Picks the newer and the forced build, the two cases that end in an offer; a headless run has
    // no window to show it in.
    if (c.line.find("available") != std::string::npos) {
      EXPECT_TRUE(app.waitForLog("updater: no window to offer the update in (continuing to app)\n")) << c.name;
    }
    // Checked for every outcome, so a failed check must not keep the control page from being
    // served.
    EXPECT_EQ(app.get("/").status, 200) << c.name;
    EXPECT_TRUE(app.process().running()) << c.name;
  }
}

TEST_P(UpdateGateHeadless, StartUpRemovesTheLeftoversOfAnEarlierUpdate) {
  // The manifest names the running build, 34, so no download starts that could write a .new file
  // of its own.
  UpdateServer server(channelOf(host()), R"({"build":34,"file":"kov_driver_control","sha256":")" + kSha + R"("})");
  TempDir dir;
  const fs::path exe = dir.path() / appFileName(host());
  // The leftovers are named after the program's path, so the test runs a copy in its own folder
  // and leaves the built program alone.
  fs::copy_file(programFor(host(), "kov_driver_control"), exe);
  writeFile(exe.string() + ".old", "the build before");
  writeFile(exe.string() + ".new", "half a download");
  writeFile(exe.string() + ".ready", "");
  writeFile(dir.path() / "kov_driver_settings.json", server.settings());
  const unsigned short port = freePort();
  auto app = startOn(host(), exe, {"--headless", "--port", std::to_string(port), "--shm-name", "kov-test-" + std::to_string(port)},
                     dir.path());
  // The checks below do not wait, so the leftovers have to be gone by the time this line is
  // logged.
  ASSERT_TRUE(eventually([&] {
    return readFile(dir.path() / "kov_driver_control.log").find("updater: up to date") != std::string::npos;
  }, 30s)) << readFile(dir.path() / "kov_driver_control.log") << app->stderrText();
  EXPECT_FALSE(fs::exists(exe.string() + ".old"));
  EXPECT_FALSE(fs::exists(exe.string() + ".new"));
  EXPECT_FALSE(fs::exists(exe.string() + ".ready"));
  // The clean-up takes the suffixed files and must leave the program they are named after.
  EXPECT_TRUE(fs::exists(exe));
}

}  // namespace
}  // namespace kov::test
