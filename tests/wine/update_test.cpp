// The self-update of the Windows program under Wine, where no web view runs: update-probe.exe,
// copied under the application's name into a folder of its own, takes the build league-sim
// offers as the update page's "Download & Install" would. A corrupt download, or one that is no
// Windows program, is refused and changes nothing; the next build is downloaded, checked, put in
// place of the running executable and started with the same command line in the same working
// folder, and removes the previous build, left beside it as .old, once it serves; a next build
// that does not start is replaced by the previous one, started again. All of it in folders named
// outside ASCII.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.hpp"
#include "support/league_sim.hpp"
#include "support/net.hpp"
#include "support/wine.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kExe = "kov_driver_control.exe";

class UpdateUnderWine : public testing::Test {
 protected:
  // A driver's folders are often named outside ASCII: the program lives in one such, and works in
  // another below it.
  UpdateUnderWine()
      : home_(dir_.path() / files::utf8Path("J\u00f6rg \u00dcnal/\u0420\u0430\u0431\u043e\u0447\u0438\u0439 \u0441\u0442\u043e\u043b/KOV \u65e5\u672c")),
        exe_(home_ / kExe),
        work_(home_ / files::utf8Path("\u00e9tude")) {
    fs::create_directories(work_);
    fs::copy_file(windowsBinary("update-probe.exe"), exe_);
    fs::create_directories(files_.path() / "driver");
    sim_ = std::make_unique<LeagueSim>(LeagueSimOptions{{"--update-dir", files_.path().string()}});
    writeFile(work_ / "kov_driver_settings.json", R"({"leagueServer":")" + sim_->url() + R"("})");
  }
  ~UpdateUnderWine() override {
    // A relaunched build is no child of the test: it is asked to go.
    if (port_ != 0) {
      try {
        httpRequest(port_, http::verb::post, "/shutdown");
      } catch (const std::exception&) {
      }
    }
  }

  fs::path channel() const { return files_.path() / "driver"; }
  std::string log() const { return readFile(work_ / "kov_driver_control.log"); }
  // Starts the copy as the driver would start the application.
  std::unique_ptr<Process> start() {
    port_ = freePort();
    args_ = {"--headless", "--port", std::to_string(port_), "--shm-name", "kov-test-" + std::to_string(port_)};
    return startUnderWine(exe_, args_, work_);
  }
  std::string output(Process& p) const { return p.stdoutText() + p.stderrText() + "\nlog:\n" + log(); }

  TempDir dir_, files_;
  fs::path home_, exe_, work_;
  std::unique_ptr<LeagueSim> sim_;
  unsigned short port_ = 0;
  std::vector<std::string> args_;
};

TEST_F(UpdateUnderWine, ADownloadThatWouldNotRunHereIsRefusedAndNothingChanges) {
  struct Case {
    std::string name;
    std::string served;
    bool rightChecksum;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"corrupt", std::string(200'000, 'x'), false, "checksum mismatch (download corrupt)"},
      {"linux program", readFile(binaryPath("lmu-sim")), true,
       "not a program for this system (Windows x86-64): an ELF executable for x86-64"},
  };
  for (const Case& c : cases) {
    writeFile(channel() / kExe, c.served);
    const std::string sha = c.rightChecksum ? sha256Hex(channel() / kExe) : std::string(64, 'a');
    writeFile(channel() / "latest.json", updateManifest(35, kExe, sha, c.served.size()));
    const std::string running = sha256Hex(exe_);
    auto probe = start();
    port_ = 0;  // it never serves
    ASSERT_EQ(probe->waitExit(60s), 1) << c.name << output(*probe);
    const std::string out = probe->stdoutText();
    EXPECT_NE(out.find("channel driver"), std::string::npos) << out;
    // Each report is a script whose JSON text is itself a quoted string.
    EXPECT_NE(out.find(R"(\"phase\":\"downloading\")"), std::string::npos) << c.name << out;
    EXPECT_NE(out.find(c.error), std::string::npos) << c.name << out;
    for (const char* suffix : {".new", ".old", ".ready"}) EXPECT_FALSE(fs::exists(exe_.string() + suffix)) << c.name;
    EXPECT_EQ(sha256Hex(exe_), running) << c.name;
  }
}

TEST_F(UpdateUnderWine, TheNextBuildIsSwappedInAndStartedAsTheDriverStartedThisOne) {
  const fs::path next = channel() / kExe;
  fs::copy_file(windowsBinary("kov_driver_control_next.exe"), next);
  const std::string nextSha = sha256Hex(next);
  writeFile(channel() / "latest.json", updateManifest(35, kExe, nextSha, fs::file_size(next)));
  auto probe = start();
  ASSERT_EQ(probe->waitExit(90s), 0) << output(*probe);
  EXPECT_NE(probe->stdoutText().find(R"(\"phase\":\"installing\")"), std::string::npos) << probe->stdoutText();
  EXPECT_EQ(sha256Hex(exe_), nextSha);
  EXPECT_FALSE(fs::exists(exe_.string() + ".new"));

  // The new build runs in the same folder (its log, its settings: the league that offered the
  // update) on the same port, knows itself as build 35, and removes the previous build.
  ASSERT_TRUE(eventually([&] { return log().find("updater: up to date (current 35, latest 35)") != std::string::npos; },
                         60s))
      << output(*probe);
  // It writes on in the log, after the previous build's last line.
  EXPECT_LT(log().find("updater: restarting into new build"), log().find(" KOV Driver Control starting\u2026")) << log();
  EXPECT_NE(log().find("local server listening on port " + std::to_string(port_)), std::string::npos) << log();
  EXPECT_EQ(httpRequest(port_, http::verb::get, "/").status, 200);
  // The previous build goes once the watcher has seen the new one ready (it waits up to 30 s).
  EXPECT_TRUE(eventually([&] { return !fs::exists(exe_.string() + ".old"); }, 45s));
  EXPECT_FALSE(fs::exists(exe_.string() + ".ready"));
}

// A next build that ends at once (a Windows program that refuses the application's command
// line), or that cannot be executed (the next build cut after its headers): the previous build
// is put back and started again with the same command line in the same folder, and logs why.
TEST_F(UpdateUnderWine, ANewBuildThatDoesNotStartIsRolledBack) {
  const std::string next = readFile(windowsBinary("kov_driver_control_next.exe"));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ends at once", readFile(windowsBinary("lmu-writer.exe"))},
      {"cannot be executed", next.substr(0, 4096)},
  };
  for (const auto& [name, served] : cases) {
    writeFile(channel() / kExe, served);
    writeFile(channel() / "latest.json", updateManifest(35, kExe, sha256Hex(channel() / kExe), served.size()));
    writeFile(work_ / "kov_driver_control.log", "");
    const std::string running = sha256Hex(exe_);
    auto probe = start();
    port_ = 0;  // no build of this test serves
    ASSERT_EQ(probe->waitExit(60s), 0) << name << output(*probe);
    // The probe put back says why in its log, and takes no update again.
    ASSERT_TRUE(eventually([&] { return log().find("updater: the update did not start (the new build ") != std::string::npos; },
                           90s))
        << name << "\n" << log();
    EXPECT_NE(log().find("): the previous build was put back"), std::string::npos) << name << log();
    EXPECT_EQ(sha256Hex(exe_), running) << name;
    for (const char* suffix : {".new", ".old", ".ready"}) EXPECT_FALSE(fs::exists(exe_.string() + suffix)) << name;
  }
}

}  // namespace
}  // namespace kov::test
