// The Windows backends of the platform layer against the system itself: the game's block as a
// named file mapping, files replaced in place, starting a program with its arguments and folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/win32.hpp"
#include "game/shm_reader.hpp"
#include "platform/controller.hpp"
#include "platform/process.hpp"
#include "platform/process_usage.hpp"

namespace kov {
namespace {

namespace fs = std::filesystem;

// The process id keeps test processes running side by side apart, the counter keeps calls within
// one process apart: "LMU_Test_4321_1", then "LMU_Test_4321_2".
std::string uniqueName(const char* stem) {
  static int n = 0;
  return std::string(stem) + "_" + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++n);
}

// The game's side: a named mapping of `bytes`, writable, closed when the test drops it.
class Mapping {
 public:
  Mapping(const std::string& name, std::size_t bytes) {
    std::wstring wide = *win32::wide(name);
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file instead of a file on disk;
    // such a block starts zeroed, so tests write only the fields they need.
    handle_ = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, static_cast<DWORD>(bytes), wide.c_str());
    // A failure in either step leaves the view null, which the tests check through view() before
    // they write.
    if (handle_ != nullptr) view_ = static_cast<unsigned char*>(MapViewOfFile(handle_, FILE_MAP_WRITE, 0, 0, bytes));
  }
  ~Mapping() { close(); }
  // Clearing both members makes a second call harmless, so the destructor may follow an explicit
  // close.
  void close() {
    if (view_ != nullptr) UnmapViewOfFile(view_);
    if (handle_ != nullptr) CloseHandle(handle_);
    view_ = nullptr;
    handle_ = nullptr;
  }
  unsigned char* view() { return view_; }

 private:
  HANDLE handle_ = nullptr;
  unsigned char* view_ = nullptr;
};

// Makes a new folder on each call; the caller removes it at its end.
fs::path tempFolder() {
  wchar_t buf[MAX_PATH + 1];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  // On success GetTempPathW returns the length without the terminator, so exactly n characters
  // form the path.
  fs::path dir = fs::path(std::wstring(buf, n)) / fs::path(*win32::wide(uniqueName("kov-test")));
  fs::create_directories(dir);
  return dir;
}

TEST(WindowsReader, NoMappingThenAMappingThenTheGameGone) {
  const std::string name = uniqueName("LMU_Test");
  // The reader is built before the mapping exists, and the same object must connect later, once
  // the game has made it.
  game::Reader r(name);
  Result<void> missing = r.Open();
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
  // system's own wording after it free.
  EXPECT_EQ(missing.error().text.rfind("shared memory: open failed (is LMU running?): ", 0), 0u) << missing.error().text;
  EXPECT_FALSE(r.IsConnected());
  EXPECT_EQ(r.Update().error().text, "shared memory: not opened");
  // Closing a reader that never opened is a success, not an error.
  EXPECT_TRUE(r.Close().ok());

  // Held by pointer so that the test can drop the game's side midway while the reader stays open.
  auto game = std::make_unique<Mapping>(name, game::kBlockSize);
  ASSERT_NE(game->view(), nullptr);
  const std::int32_t vehicles = 17;
  // Written at raw byte offsets and read back through the struct's fields, so a shift in the
  // layout makes the test fail.
  std::memcpy(game->view() + 1736, &vehicles, sizeof vehicles);  // NumVehicles
  game->view()[2388] = 2;                                         // the first car's IsPlayer
  ASSERT_TRUE(r.Open().ok());
  EXPECT_TRUE(r.IsConnected());
  ASSERT_TRUE(r.Update().ok());
  // The unary plus yields a plain value, so the macro binds its reference to a temporary and not
  // to the field inside the block.
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 17);
  EXPECT_TRUE(r.Data()->Scoring.VehScoringInfo[0].IsPlayer != 0);

  // The game exits: our handle keeps the block, with the last contents.
  game.reset();
  ASSERT_TRUE(r.Update().ok());
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 17);
  // Refresh succeeds and yields false here: a game that has gone is an answer, not an error, so
  // callers must look at both the result and its value.
  Result<bool> refreshed = r.Refresh();
  ASSERT_TRUE(refreshed.ok());
  EXPECT_FALSE(*refreshed);
  EXPECT_TRUE(r.Close().ok());
  EXPECT_FALSE(r.IsConnected());
}

TEST(WindowsReader, AMappingShorterThanTheLayoutIsAReadError) {
  const std::string name = uniqueName("LMU_Short");
  Mapping game(name, 8192);
  ASSERT_NE(game.view(), nullptr);
  game::Reader r(name);
  // Opening does not notice the short block; only the copy in Update does.
  ASSERT_TRUE(r.Open().ok());
  Result<void> updated = r.Update();
  ASSERT_FALSE(updated.ok());
  EXPECT_EQ(updated.error().text.rfind("shared memory: read error: ", 0), 0u) << updated.error().text;
  EXPECT_EQ(+r.Data()->Scoring.ScoringInfo.NumVehicles, 0);  // the record is left as it was
}

TEST(WindowsReader, NamesTheSystemCannotTakeAreInvalid) {
  // The explicit length of 8 keeps the zero byte and what follows it; without it the string would
  // end at "LMU".
  game::Reader r(std::string("LMU\0Data", 8));
  Result<void> opened = r.Open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text.rfind("shared memory: invalid name: ", 0), 0u) << opened.error().text;
}

TEST(WindowsFiles, ReplaceWritesWholeUnderAPathOutsideAscii) {
  const fs::path dir = tempFolder() / fs::path(L"J\u00F6rg");
  fs::create_directories(dir);
  const fs::path file = dir / "kov_driver_runs.json";
  ASSERT_TRUE(files::replaceAtomically(file, "[1]\n").ok());
  // The second write meets an existing file, the case in which replacing differs from creating.
  ASSERT_TRUE(files::replaceAtomically(file, "[1,2]\n").ok());
  Result<std::string> back = files::readWhole(file);
  ASSERT_TRUE(back.ok()) << back.error().text;
  EXPECT_EQ(*back, "[1,2]\n");  // the bytes as written: no line ends turned into CR LF

  // Makes the rename step fail as if the disk were full. The hook is reset before any assertion,
  // since an ASSERT that returns early would leave it set for later tests.
  files::failReplaceStepForTesting(files::ReplaceStep::Rename, ENOSPC);
  Result<void> failed = files::replaceAtomically(file, "[3]");
  files::failReplaceStepForTesting(files::ReplaceStep::None, 0);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().text.rfind("rename ", 0), 0u) << failed.error().text;
  EXPECT_EQ(*files::readWhole(file), "[1,2]\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1) << "a temporary file was left";

  EXPECT_FALSE(files::readWhole(dir / "missing.json").ok());
  // The test's own folder is the parent; the one outside ASCII lies inside it.
  fs::remove_all(dir.parent_path());
}

TEST(WindowsFiles, RenameOverAndRemove) {
  const fs::path dir = tempFolder();
  const std::string a = (dir / "a.exe").string(), b = (dir / "b.exe").string();
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the rename needs it.
  std::ofstream(a) << "new";
  std::ofstream(b) << "old";
  ASSERT_TRUE(files::renameFile(a, b).ok());
  EXPECT_EQ(*files::readWhole(b), "new");
  // The first rename moved a away, so the same call now has no source; the error names both paths.
  Result<void> missing = files::renameFile(a, b);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text.rfind("rename " + a + " " + b + ": ", 0), 0u) << missing.error().text;
  EXPECT_TRUE(files::removeFile(b));
  // The result tells whether a file was removed: the second call finds none and returns false.
  EXPECT_FALSE(files::removeFile(b));
  fs::remove_all(dir);
}

// Run as a child by the test below: writes what it was started with, then ends.
TEST(WindowsProcess, ChildReportsHowItWasStarted) {
  // The variable is both the switch and the path to write to; in a normal run it is unset and the
  // test skips itself.
  const char* out = std::getenv("KOV_CHILD_REPORT");
  if (out == nullptr) GTEST_SKIP() << "only as the child of StartKeepsArgumentsFolderAndEnvironment";
  std::string report = platform::workingDirectory() + "\n";
  for (const std::string& a : platform::commandLineArguments()) report += a + "\n";
  // The parent polls for this file and reads it as soon as it exists, so it must appear under its
  // name only when complete.
  ASSERT_TRUE(files::replaceAtomically(out, report).ok());
}

TEST(WindowsProcess, StartKeepsArgumentsFolderAndEnvironment) {
  Result<std::string> self = platform::executablePath();
  ASSERT_TRUE(self.ok()) << self.error().text;
  EXPECT_TRUE(fs::exists(*self));
  const fs::path dir = tempFolder();
  const std::string report = (dir / "report.txt").string();
  // The filter limits the child to the one reporting test. The others are hard to quote on a
  // Windows command line: a space, a quote, a backslash at the end, backslashes before a quote,
  // and an empty argument, which must not vanish.
  const std::vector<std::string> args = {"--gtest_filter=WindowsProcess.ChildReportsHowItWasStarted",
                                         "two words", "quote \" inside", "trailing\\", "back\\\\\"slash", ""};
  Result<long> child = platform::startProcess(*self, args, dir.string(), {"KOV_CHILD_REPORT=" + report});
  ASSERT_TRUE(child.ok()) << child.error().text;
  // One deadline of 30 seconds serves both waits below, the one for the report and the one for the
  // exit code.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(report) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  Result<std::string> got = files::readWhole(report);
  ASSERT_TRUE(got.ok()) << "the child did not report";
  std::string expected = dir.string() + "\n";
  for (const std::string& a : args) expected += a + "\n";
  EXPECT_EQ(*got, expected);
  // The child's exit code, read once it has ended (the test passed: 0), then forgotten.
  std::optional<int> code;
  // The code stays empty while the child runs. The loop must keep the first value it gets, because
  // the next query for the same child returns nothing.
  while (!(code = platform::exitCodeOf(*child)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(code, std::optional<int>(0));
  EXPECT_EQ(platform::exitCodeOf(*child), std::nullopt);

  Result<long> bad = platform::startProcess((dir / "missing.exe").string(), {}, dir.string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text.rfind("fork/exec ", 0), 0u) << bad.error().text;
  fs::remove_all(dir);
}

TEST(WindowsProcess, WaitForExitAndUsage) {
  // The wait runs out after 50 ms and returns false, which means still running, not failed.
  EXPECT_FALSE(platform::waitForExit(platform::processId(), std::chrono::milliseconds(50)));  // we still run
  Result<platform::ProcessUsage> usage = platform::processUsage();
  ASSERT_TRUE(usage.ok()) << usage.error().text;
  // A floor of 1 MiB, which would catch a figure given in kilobytes or pages.
  EXPECT_GT(usage->residentBytes, 1u << 20);
  EXPECT_GE(usage->cpuSeconds, 0.0);
}

// Raw Input on a machine with no controller (Wine has none): the watcher starts, lists none,
// hears nothing and stops; started again it works as the first time.
TEST(ControllerWindows, WithNoControllerListsNoneAndStops) {
  // One watcher serves both rounds, so the second start shows that stop left it ready for use.
  platform::controller::Watcher watcher;
  int heard = 0;
  for (int round = 0; round < 2; ++round) {
    Result<void> started = watcher.start({}, [&](const platform::controller::Event&) { ++heard; });
    ASSERT_TRUE(started) << started.error().text;
    EXPECT_TRUE(watcher.devices().empty());
    watcher.stop();
  }
  EXPECT_EQ(heard, 0);
  // The high 16 bits are the usage page, the low 16 the button: 0x00090003 is button 3 on page 9,
  // the standard button page, which goes unnamed. 0xFF000021 is button 0x21 = 33 on page FF00,
  // which is named.
  EXPECT_EQ(platform::controller::buttonName(0x00090003), "Button 3");
  EXPECT_EQ(platform::controller::buttonName(0xFF000021), "Button 33 of page FF00");
}

}  // namespace
}  // namespace kov
