// The Linux tarball of this tree, installed with its install.sh into a home of its own: the
// installed program runs (--version, --doctor), updates itself from the Linux channel in its
// place under ~/.local/bin, and --uninstall leaves the home as it found it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "support/process.hpp"
#include "support/update_scene.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Runs `command` under bash in `folder`, with `env` besides; its output and exit code.
struct Ran {
  int code = -1;
  std::string output;
};
Ran runIn(const fs::path& folder, const std::vector<std::string>& args, const std::vector<std::string>& env) {
  Process p("/bin/bash", args, folder, env);
  const std::optional<int> code = p.waitExit(120s);
  return {code.value_or(-1), p.stdoutText() + p.stderrText()};
}

std::vector<std::string> filesUnder(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) out.push_back(fs::relative(entry.path(), dir).string());
  return out;
}

TEST(LinuxInstall, InstallsIntoTheHomeUpdatesItselfThereAndUninstallsToNothing) {
  TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  const fs::path home = root / "home", unpacked = root / "unpacked";
  fs::create_directories(home);
  fs::create_directories(unpacked);
  const std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                        "CONTAINER_ID="};

  const Ran packed = runIn(root, {"-c", std::string(KOV_SOURCE_DIR) + "/scripts/package-linux '" KOV_BINARY_DIR "' 9.9 out"}, {});
  ASSERT_EQ(packed.code, 0) << packed.output;
  const fs::path tarball = root / "out" / "kov-driver-control-9.9-linux-x64.tar.gz";
  ASSERT_TRUE(fs::exists(tarball)) << packed.output;
  ASSERT_EQ(runIn(root, {"-c", "tar -xzf '" + tarball.string() + "' -C unpacked"}, {}).code, 0);
  const fs::path release = unpacked / "kov-driver-control-9.9-linux-x64";

  const Ran installed = runIn(release, {"./install.sh"}, env);
  ASSERT_EQ(installed.code, 0) << installed.output;
  const fs::path program = home / ".local/bin/kov_driver_control";
  std::vector<fs::path> expected = {program, home / ".local/bin/kov-proton-launch",
                                    home / ".local/share/applications/kov-driver-control.desktop",
                                    home / ".local/share/icons/hicolor/256x256/apps/kov-driver-control.png",
                                    home / ".local/share/doc/kov-driver-control/README.md"};
  if (fs::exists(fs::path(KOV_BINARY_DIR) / "windows" / "kov-shm-bridge.exe"))
    expected.push_back(home / ".local/libexec/kov-driver-control/kov-shm-bridge.exe");
  for (const fs::path& f : expected) EXPECT_TRUE(fs::exists(f)) << f << "\n" << installed.output;
  EXPECT_NE(readFile(home / ".local/share/applications/kov-driver-control.desktop").find("\"" + program.string() + "\"\n"),
            std::string::npos);

  // The installed program runs: it knows its build, and its doctor checks (and fails: no game).
  const std::vector<std::string> asan = {"ASAN_OPTIONS=detect_leaks=0"};
  const Ran version = runIn(root, {"-c", "'" + program.string() + "' --version"}, asan);
  EXPECT_EQ(version.code, 0);
  EXPECT_NE(version.output.find("KOV Driver Control build-34 (build 34)"), std::string::npos) << version.output;
  const Ran doctor = runIn(root, {"-c", "'" + program.string() + "' --doctor --shm-name kov-install-test --game-rest "
                                   "http://127.0.0.1:9 --league-server http://127.0.0.1:9"}, asan);
  EXPECT_EQ(doctor.code, 1) << doctor.output;
  EXPECT_NE(doctor.output.find("✗ the block"), std::string::npos) << doctor.output;

  {  // The league offers the next build on the Linux channel: it takes the installed file's place.
    UpdateScene scene(program);
    TempDir staging;
    const std::string nextSha = scene.publishNextBuild(staging.path());
    ASSERT_FALSE(nextSha.empty());
    scene.start();
    ASSERT_TRUE(scene.waitForUpdatePage()) << scene.log() << scene.app().stderrText();
    scene.press(1);
    EXPECT_EQ(scene.app().waitExit(120s), 0) << scene.app().stderrText();
    EXPECT_TRUE(scene.waitForLog("updater: up to date (current 35, latest 35)", 60s)) << scene.log();
    EXPECT_EQ(sha256Hex(program), nextSha);
    EXPECT_TRUE(eventually([&] { return scene.leftNothing(); }, 10s));
  }

  const Ran removed = runIn(release, {"./install.sh", "--uninstall"}, env);
  EXPECT_EQ(removed.code, 0) << removed.output;
  EXPECT_EQ(filesUnder(home), std::vector<std::string>{}) << removed.output;
}

}  // namespace
}  // namespace kov::test
