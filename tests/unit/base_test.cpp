// The shared helpers below every folder: text, and the files the application keeps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>
#include <cstring>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/watchdog.hpp"
#include "support/process.hpp"

namespace kov {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;
namespace fs = std::filesystem;

TEST(Text, LetterCaseIsAsciiOnlyAndTrimTakesEveryBlank) {
  // Bytes above 0x7F (here the UTF-8 of "É" and a Latin-1 "É") are never changed.
  EXPECT_EQ(text::asciiLowered("Content-TYPE \xC3\x89\xC9"), "content-type \xC3\x89\xC9");
  EXPECT_EQ(text::asciiUppered("demo-1 \xC3\xA9"), "DEMO-1 \xC3\xA9");
  struct Case {
    std::string_view a, b;
    bool equal;
  };
  // The last three pairs each differ by exactly 0x20, as "A" and "a" do: 0xC9 and 0xE9, "[" 0x5B
  // and "{" 0x7B, "@" 0x40 and "`" 0x60. A comparison that merely masks that bit would call them
  // equal, so the letter range has to be checked.
  const Case cases[] = {
      {"LocalHost", "localhost", true}, {"", "", true},        {"a", "ab", false},
      {"\xC9", "\xE9", false},          {"[", "{", false},     {"@", "`", false},
  };
  for (const auto& c : cases) EXPECT_EQ(text::equalsIgnoreCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
  EXPECT_TRUE(text::startsWithIgnoreCase("HTTP://Localhost:1/x", "http://localhost:1"));
  // A text shorter than the prefix is no match, even though all its characters agree.
  EXPECT_FALSE(text::startsWithIgnoreCase("http://l", "http://localhost"));

  EXPECT_EQ(text::trim(" \t\n\v\f\r x y \r\n"), "x y");
  EXPECT_EQ(text::trim(" \t "), "");
  EXPECT_EQ(text::lowerFirst("Connection refused"), "connection refused");
  EXPECT_EQ(text::lowerFirst(""), "");
}

TEST(Text, Utf8DecodingAcceptsOnlyShortestValidSequences) {
  struct Case {
    const char* name;
    std::string bytes;
    std::size_t length;  // 0: invalid
    char32_t cp;
  };
  // Valid rows give the decoded value: E2 9C 95 is 0x2000 + 0x700 + 0x15 = 0x2715. The refused
  // rows sit at the edges of the rules: C0 AF would be 0x2F, which fits one byte; ED A0 80 would
  // be 0xD800, the first surrogate; F4 90 80 80 would be 0x110000, one past the largest code
  // point.
  const Case cases[] = {
      {"ascii", "A", 1, 'A'},
      {"nul", std::string(1, '\0'), 1, 0},
      {"two bytes", "\xC3\xA9", 2, 0xE9},
      {"three bytes", "\xE2\x9C\x95", 3, 0x2715},
      {"four bytes", "\xF0\x9F\x8F\x81", 4, 0x1F3C1},
      {"largest", "\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"lone continuation", "\x80", 0, 0},
      {"overlong two", "\xC0\xAF", 0, 0},
      {"overlong two C1", "\xC1\xBF", 0, 0},
      {"overlong three", "\xE0\x80\xAF", 0, 0},
      {"overlong four", "\xF0\x80\x80\xAF", 0, 0},
      {"surrogate", "\xED\xA0\x80", 0, 0},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 0, 0},
      {"F5 lead", "\xF5\x80\x80\x80", 0, 0},
      {"FF", "\xFF", 0, 0},
      {"cut short", "\xE2\x9C", 0, 0},
      {"not a continuation", "\xC3(", 0, 0},
  };
  for (const auto& c : cases) {
    char32_t cp = 0;
    EXPECT_EQ(text::decodeUtf8(c.bytes, 0, cp), c.length) << c.name;
    // The code point is compared only for valid input; what an invalid sequence leaves in it is
    // not fixed here.
    if (c.length != 0) {
      EXPECT_EQ(cp, c.cp) << c.name;
    }
  }
  // A sequence cut short by the end of the text, read from an offset.
  char32_t cp = 0;
  // The lead byte F0 announces four bytes but three remain after the offset, so the answer is 0.
  // With the fourth present it is 4: the length counts from the offset, not from the start of the
  // text.
  EXPECT_EQ(text::decodeUtf8("ab\xF0\x9F\x8F", 2, cp), 0u);
  EXPECT_EQ(text::decodeUtf8("ab\xF0\x9F\x8F\x81", 2, cp), 4u);
}

TEST(Files, ReadWholeReadsEveryByteAndNamesTheCause) {
  TempDir dir;
  // The explicit length of 3 keeps the NUL and the "b" after it, where a plain literal would end
  // at "a". The 200,003 bytes in total show up a reader that stops at a NUL or after one small
  // buffer.
  const std::string content = std::string("a\0b", 3) + std::string(200'000, 'x');
  writeFile(dir.path() / "f", content);
  Result<std::string> read = files::readWhole(dir.path() / "f");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, content);

  Result<std::string> missing = files::readWhole(dir.path() / "absent");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text, "No such file or directory");
  // Linux lets a folder be opened for reading and refuses only the read itself, so checking the
  // open alone would not notice this case.
  Result<std::string> folder = files::readWhole(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text, "Is a directory");
}

TEST(Files, AtomicReplaceCreatesWith0644AndKeepsAnExistingMode) {
  TempDir dir;
  auto file = dir.path() / "f.json";
  ::umask(022);
  ASSERT_TRUE(files::replaceAtomically(file, "one").ok());
  EXPECT_EQ(readFile(file), "one");
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The umask set above pins this: 0666 without 022 is 0644. The mask 0777 drops the file type
  // bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  ::chmod(file.c_str(), 0600);
  ASSERT_TRUE(files::replaceAtomically(file, "two").ok());
  EXPECT_EQ(readFile(file), "two");
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // A rename puts a new file in the place of the old one, so the old mode survives only if it is
  // carried over to the new file.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "f.json.tmp"));

  auto result = files::replaceAtomically(dir.path() / "no-such-dir" / "f.json", "x");
  ASSERT_FALSE(result.ok());
  // Searched for rather than compared whole, because the message also says which step failed.
  EXPECT_NE(result.error().text.find("No such file or directory"), std::string::npos) << result.error().text;
}

// Each step of the replace made to fail in turn: the file keeps its old content (only after the
// rename does it hold the new one), its mode, and no temporary file stays beside it.
TEST(Files, EachFailingStepOfTheReplaceLeavesTheFileWholeAndNoTemporary) {
  using files::ReplaceStep;
  struct Case {
    ReplaceStep step;
    int err;
    const char* textStart;
    const char* after;  // the file's content after the failure
  };
  // One row for each step, in the order the replace takes them. In the last row the call reports
  // an error although the new content is in place, so a caller must not read a failure as "nothing
  // was changed".
  const Case cases[] = {
      {ReplaceStep::Create, EACCES, "create temporary file in ", "old"},
      {ReplaceStep::Chmod, EPERM, "chmod ", "old"},
      {ReplaceStep::Write, ENOSPC, "write ", "old"},
      {ReplaceStep::SyncFile, EIO, "sync ", "old"},
      {ReplaceStep::Close, EIO, "close ", "old"},
      {ReplaceStep::Rename, EXDEV, "rename ", "old"},
      {ReplaceStep::SyncFolder, EIO, "sync folder ", "new"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const fs::path file = dir.path() / "runs.json";
    writeFile(file, "old");
    // A mode other than the 0644 that a new file gets, so that a replace which loses the old mode
    // shows.
    fs::permissions(file, fs::perms(0640));
    files::failReplaceStepForTesting(c.step, c.err);
    Result<void> r = files::replaceAtomically(file, "new");
    // The injected failure stays set until it is cleared. That is done before the first ASSERT,
    // which would leave the test at once and let the failure reach later tests.
    files::failReplaceStepForTesting(ReplaceStep::None, 0);

    ASSERT_FALSE(r.ok()) << c.textStart;
    // rfind with position 0 tries a match only at the start, so this checks that the message
    // begins with the step's name.
    EXPECT_EQ(r.error().text.rfind(c.textStart, 0), 0u) << r.error().text;
    EXPECT_NE(r.error().text.find(std::strerror(c.err)), std::string::npos) << r.error().text;
    EXPECT_EQ(readFile(file), c.after) << c.textStart;
    EXPECT_EQ(fs::status(file).permissions(), fs::perms(0640)) << c.textStart;
    std::vector<std::string> names;
    // The whole folder is listed because a temporary file's name ends in characters that cannot be
    // known beforehand.
    for (const auto& entry : fs::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"runs.json"}) << c.textStart;
  }
  // And the same file replaces well once nothing fails.
  TempDir dir;
  ASSERT_TRUE(files::replaceAtomically(dir.path() / "runs.json", "new").ok());
  EXPECT_EQ(readFile(dir.path() / "runs.json"), "new");
}

// A kill during a save leaves `<name>.tmp-XXXXXX`; the next start removes those of its own
// file, however new, and nothing else.
TEST(Files, LeftoversOfAReplaceAreRemovedAndNothingElse) {
  TempDir dir;
  const fs::path file = dir.path() / "kov_driver_runs.json";
  // The names to remove are the file's own name followed by ".tmp-" and exactly six letters or
  // digits, or by a bare ".tmp".
  const char* leftovers[] = {"kov_driver_runs.json.tmp-a1B2c3", "kov_driver_runs.json.tmp-ZZZZZZ",
                             "kov_driver_runs.json.tmp"};
  const char* fresh = "kov_driver_runs.json.tmp-n0wNow";  // cut short just before this start
  // Near misses: three and seven characters after the dash instead of six, six with a dot among
  // them, another file's temporary, and the file itself.
  const char* kept[] = {"kov_driver_runs.json",           "kov_driver_runs.json.tmp-abc",
                        "kov_driver_runs.json.tmp-abcdefg", "kov_driver_runs.json.tmp-ab.def",
                        "other.json.tmp-a1B2c3",          "kov_driver_runs.json.old"};
  const auto earlier = fs::file_time_type::clock::now() - std::chrono::minutes(2);
  for (const char* name : leftovers) writeFile(dir.path() / name, "partial");
  for (const char* name : kept) writeFile(dir.path() / name, "keep");
  // Both groups get the same age, two minutes, while the fresh leftover keeps the present time.
  // Only the name can then tell what goes and what stays.
  for (const char* name : leftovers) fs::last_write_time(dir.path() / name, earlier);
  for (const char* name : kept) fs::last_write_time(dir.path() / name, earlier);
  writeFile(dir.path() / fresh, "partial");
  // "folder" has six letters, so this name fits the pattern of a leftover; it must stay because it
  // is a directory.
  fs::create_directory(dir.path() / "kov_driver_runs.json.tmp-folder");
  fs::last_write_time(dir.path() / "kov_driver_runs.json.tmp-folder", earlier);

  // Three older leftovers and the fresh one: 4 removed.
  EXPECT_EQ(files::removeReplaceLeftovers(file), std::size(leftovers) + 1);
  for (const char* name : leftovers) EXPECT_FALSE(fs::exists(dir.path() / name)) << name;
  EXPECT_FALSE(fs::exists(dir.path() / fresh));
  for (const char* name : kept) EXPECT_EQ(readFile(dir.path() / name), "keep") << name;
  EXPECT_TRUE(fs::is_directory(dir.path() / "kov_driver_runs.json.tmp-folder"));
  EXPECT_EQ(files::removeReplaceLeftovers(dir.path() / "absent" / "f.json"), 0u);  // no folder: nothing
}

}  // namespace
}  // namespace kov

namespace kov {
namespace {

// A step that never returns is noticed from the watchdog's own thread, once; one disarmed in
// time never fires, and disarming tells which happened.
TEST(Watchdog, FiresOnceUnlessDisarmedInTime) {
  using namespace std::chrono_literals;
  // Atomic because the callback counts on the watchdog's thread while this one reads. The counter
  // is declared outside the block so that it outlives the watchdog.
  std::atomic<int> fired{0};
  {
    Watchdog late(10ms, [&] { ++fired; });
    // The wait ends as soon as the callback has run; the 10 s only bound it on a slow machine.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (fired == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_FALSE(late.disarm());
  }
  // Read after the watchdog is destroyed, so a second call made during destruction would be
  // counted too.
  EXPECT_EQ(fired, 1);

  std::atomic<int> early{0};
  {
    Watchdog inTime(200ms, [&] { ++early; });
    EXPECT_TRUE(inTime.disarm());
  }
  // Twice the 200 ms deadline, so a callback that was still pending despite the disarm would have
  // run by now.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(early, 0);
}

}  // namespace
}  // namespace kov
