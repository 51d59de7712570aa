#pragma once
// A copy of the application offered updates by league-sim on its Linux channel, under Xvfb:
// its program file in a folder of its own (or where an install put it), started in a working
// folder that holds its settings, with the update page's buttons pressed from the keyboard.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/league_sim.hpp"
#include "support/process.hpp"
#include "support/xvfb.hpp"

namespace kov::test {

inline const std::string kLinuxChannel = "driver-linux-x64";

// The processes whose executable is `exe` (a relaunched build is no child of the test).
std::vector<pid_t> processesRunning(const std::filesystem::path& exe);

// A program of this build as `dir`/kov_driver_control, without its debugging sections: a
// smaller download.
std::filesystem::path withoutDebugSections(const std::string& program, const std::filesystem::path& dir);

class UpdateScene {
 public:
  // A link to this build's program in a folder of the scene's own.
  UpdateScene();
  // The program at `installed`, where an install put it.
  explicit UpdateScene(std::filesystem::path installed);
  ~UpdateScene();

  const std::filesystem::path& exe() const { return exe_; }
  const std::filesystem::path& workDir() const { return work_; }
  const std::vector<std::string>& args() const { return args_; }
  std::filesystem::path channel() const { return files_.path() / kLinuxChannel; }
  const std::filesystem::path& releaseFolder() const { return files_.path(); }  // what league-sim serves
  LeagueSim& sim() { return *sim_; }
  void offer(const std::string& text) { writeFile(channel() / "latest.json", text); }
  std::string log() const { return readFile(work_ / "kov_driver_control.log"); }
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  // Publishes `program` on `channel` as build 35 ("build-35", notes "Faster start") with
  // scripts/publish-channel, as a release does.
  bool publish(const std::string& channel, const std::filesystem::path& program) const;
  // This build as build 35 without its debugging sections (a smaller download), published on
  // the Linux channel; returns its SHA-256 (empty on failure).
  std::string publishNextBuild(const std::filesystem::path& staging) const;

  // Starts the program; the update page is up once its card has painted.
  void start();
  bool waitForUpdatePage();
  // Presses the page's buttons from the keyboard: after a click on the card's empty padding
  // (which leaves nothing focused), Tab once reaches "Download & Install", twice "Skip for now".
  void press(int tabs);
  // How many pixels of the card's lower half (buttons and status line) show the danger colour
  // of a failure's status text.
  int dangerPixels();
  Process& app() { return *app_; }
  // The one process that runs the program file once the update is over (the watcher, which
  // ran from the .old file, has ended), other than `before`.
  pid_t runningAfter(pid_t before);
  // Whether process `pid` runs with the command line and in the folder this one was started with.
  ::testing::AssertionResult startedAsTheDriverDid(pid_t pid) const;
  bool leftNothing() const;  // no .new, .old or .ready beside the program

 private:
  Xvfb x_;
  TempDir dir_;
  TempDir files_;
  std::filesystem::path exe_;
  std::filesystem::path work_;
  std::vector<std::string> args_;
  std::unique_ptr<LeagueSim> sim_;
  std::unique_ptr<Process> app_;
  unsigned long window_ = 0;
};

}  // namespace kov::test
