// The application killed while it saves, and its working folder full: the runs and the overlay
// settings on disk stay whole, holding what was there before or what was being saved.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <atomic>
#include <boost/json.hpp>
#include <iostream>
#include <random>
#include <thread>

#include "support/app.hpp"

namespace kov::test {
namespace {

namespace bj = boost::json;

const std::string kPad(300, 'x');

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

std::size_t countOf(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The runs file as the list of run numbers it holds in order; none when it does not parse or
// holds anything but the runs this test posted.
std::optional<std::vector<std::int64_t>> runNumbers(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return std::vector<std::int64_t>{};
  boost::system::error_code ec;
  bj::value v = bj::parse(readFile(file), ec);
  if (ec || !v.is_array()) return std::nullopt;
  std::vector<std::int64_t> out;
  for (const bj::value& run : v.as_array()) {
    const bj::object* o = run.if_object();
    if (o == nullptr || !o->contains("n") || !o->at("n").is_int64() || o->at("pad") != bj::value(kPad))
      return std::nullopt;
    out.push_back(o->at("n").as_int64());
  }
  return out;
}

// The overlay setting's number in the file (-1 when the file or the key is not there yet); none
// when the file does not parse as the store's form or the value is not one this test posted.
std::optional<std::int64_t> settingNumber(const std::filesystem::path& file) {
  if (!std::filesystem::exists(file)) return -1;
  boost::system::error_code ec;
  bj::value v = bj::parse(readFile(file), ec);
  if (ec || !v.is_object()) return std::nullopt;
  const bj::object* profile = v.as_object().contains("p") ? v.as_object().at("p").if_object() : nullptr;
  if (profile == nullptr) return v.as_object().empty() ? std::optional<std::int64_t>(-1) : std::nullopt;
  const bj::string* value = profile->contains("k") ? profile->at("k").if_string() : nullptr;
  if (value == nullptr || value->size() <= kPad.size() || std::string_view(*value).substr(0, kPad.size()) != kPad)
    return std::nullopt;
  return std::atoll(value->c_str() + kPad.size());
}

std::string runBody(std::int64_t n) {
  return bj::serialize(bj::object{{"n", n}, {"pad", kPad}});
}
std::string settingBody(std::int64_t n) {
  return bj::serialize(bj::object{{"key", "k"}, {"value", kPad + std::to_string(n)}});
}

// SIGKILL at random moments while a client saves runs and overlay settings as fast as it can.
// After every kill both files parse; the runs are every run answered 200 and perhaps the one in
// flight, in order; the setting is one that was posted, never older than before the round.
TEST(Reliability, KilledWhileSavingLeavesBothFilesWhole) {
  const int kills = envInt("KOV_CRASH_KILLS", 20);
  std::random_device device;
  const unsigned seed = device();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  TempDir dir;
  const auto runsFile = dir.path() / "kov_driver_runs.json";
  const auto settingsFile = dir.path() / "kov_driver_overlay_settings.json";
  std::int64_t settingBefore = -1;
  int intact = 0;
  std::int64_t savedRuns = 0;

  for (int round = 0; round < kills; ++round) {
    std::optional<std::vector<std::int64_t>> before = runNumbers(runsFile);
    ASSERT_TRUE(before) << "round " << round;
    std::filesystem::remove(dir.path() / "kov_driver_control.log");  // the last round's says it listens
    App app({}, dir, freePort());
    HttpResult listed = app.get("/runs");
    ASSERT_EQ(bj::parse(listed.body).as_array().size(), before->size()) << "the application read the runs back";

    std::atomic<std::int64_t> runsAcked{static_cast<std::int64_t>(before->size())};
    std::atomic<std::int64_t> runsSent{static_cast<std::int64_t>(before->size())};
    std::atomic<std::int64_t> settingSent{settingBefore};
    std::atomic<bool> stop{false};
    std::thread client([&, port = app.port()] {
      try {
        while (!stop) {
          std::int64_t n = runsSent++;
          if (httpRequest(port, http::verb::post, "/runs", runBody(n)).status == 200) runsAcked = n + 1;
          std::int64_t s = ++settingSent;
          httpRequest(port, http::verb::post, "/overlay-settings?profile=p", settingBody(s));
        }
      } catch (const std::exception&) {  // the application is gone
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(30, 400)(random)));
    app.process().kill(SIGKILL);
    app.process().waitExit(std::chrono::seconds(5));
    stop = true;
    client.join();

    std::optional<std::vector<std::int64_t>> runs = runNumbers(runsFile);
    std::optional<std::int64_t> setting = settingNumber(settingsFile);
    bool whole = runs && setting;
    if (runs) {
      for (std::size_t i = 0; i < runs->size(); ++i) whole = whole && (*runs)[i] == static_cast<std::int64_t>(i);
      whole = whole && static_cast<std::int64_t>(runs->size()) >= runsAcked &&
              static_cast<std::int64_t>(runs->size()) <= runsSent;
      savedRuns = static_cast<std::int64_t>(runs->size());
    }
    if (setting) whole = whole && *setting >= settingBefore && *setting <= settingSent;
    EXPECT_TRUE(whole) << "round " << round << ": runs " << (runs ? std::to_string(runs->size()) : "unreadable")
                       << " (answered " << runsAcked << ", sent " << runsSent << "), setting "
                       << (setting ? std::to_string(*setting) : "unreadable") << " (before " << settingBefore
                       << ", sent " << settingSent << ")\n"
                       << readFile(runsFile).substr(0, 2000);
    if (!whole) break;
    ++intact;
    settingBefore = *setting;
  }
  std::cout << "crash safety: " << intact << " of " << kills << " kills left both files whole (" << savedRuns
            << " runs saved, seed " << seed << ")\n";
  EXPECT_EQ(intact, kills);
}

// The working folder on a tiny filesystem: a small tmpfs where this user may mount one, else a
// file-size limit on the application. A save that does not fit fails as a save, the log says so
// once, the file keeps what it held, and the next save that fits goes through.
TEST(Reliability, FullDiskKeepsTheLastGoodContent) {
  constexpr std::size_t kRoom = 128 * 1024;
  TempDir dir;
  const bool tmpfs = ::mount("tmpfs", dir.path().c_str(), "tmpfs", 0, "size=128k") == 0;
  struct Unmount {
    const TempDir& d;
    bool on;
    ~Unmount() {
      if (on) ::umount2(d.path().c_str(), MNT_DETACH);
    }
  } unmount{dir, tmpfs};
  AppOptions options;
  if (!tmpfs)
    options.launcher = {"/bin/sh", "-c", "trap '' XFSZ; exec prlimit --fsize=" + std::to_string(kRoom) + " -- \"$@\"",
                        "sh"};
  std::cout << "full disk: " << (tmpfs ? "a 128 KiB tmpfs" : "a 128 KiB file-size limit") << "\n";
  App app(options, dir, freePort());
  const auto runsFile = dir.path() / "kov_driver_runs.json";
  const auto settingsFile = dir.path() / "kov_driver_overlay_settings.json";
  const std::string big(kRoom + 16 * 1024, 'y');

  ASSERT_EQ(httpRequest(app.port(), http::verb::post, "/runs", R"({"lap":1})").status, 200);
  const std::string goodRuns = readFile(runsFile);
  HttpResult failed = httpRequest(app.port(), http::verb::post, "/runs", bj::serialize(bj::object{{"lap", big}}));
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.body, "save failed\n");
  EXPECT_EQ(failed.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_TRUE(app.waitForLog("runs: save failed: "));
  EXPECT_EQ(countOf(app.log(), "runs: save failed"), 1u);
  EXPECT_EQ(readFile(runsFile), goodRuns);
  EXPECT_EQ(app.get("/runs").body, "[{\"lap\":1}]\n");
  std::cout << "full disk: POST /runs got " << failed.status << " " << failed.body;

  const auto post = [&](const std::string& key, const std::string& value) {
    return httpRequest(app.port(), http::verb::post, "/overlay-settings?profile=p",
                       bj::serialize(bj::object{{"key", key}, {"value", value}}))
        .status;
  };
  ASSERT_EQ(post("a", "1"), 204);
  ASSERT_TRUE(eventually([&] { return readFile(settingsFile) == R"({"p":{"a":"1"}})"; }));
  EXPECT_EQ(post("b", big), 204);  // the page is never told: memory stays the authority
  EXPECT_EQ(post("c", big), 204);
  EXPECT_TRUE(app.waitForLog("overlay: settings save failed: "));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // a second line would be there by now
  EXPECT_EQ(countOf(app.log(), "overlay: settings save failed"), 1u);
  EXPECT_EQ(readFile(settingsFile), R"({"p":{"a":"1"}})");
  EXPECT_NE(app.get("/overlay-settings?profile=p").body.find(big), std::string::npos);

  // Room again (the big values replaced by small ones): both saves go through.
  EXPECT_EQ(httpRequest(app.port(), http::verb::post, "/runs", R"({"lap":2})").status, 200);
  EXPECT_EQ(post("b", "2"), 204);
  EXPECT_EQ(post("c", "3"), 204);
  EXPECT_TRUE(eventually([&] { return readFile(settingsFile) == R"({"p":{"a":"1","b":"2","c":"3"}})"; }));
  for (const std::string& line : {std::string("runs: save failed"), std::string("overlay: settings save failed")}) {
    const std::string log = app.log();
    auto at = log.find(line);
    if (at != std::string::npos) std::cout << "full disk: log: " << log.substr(at, log.find('\n', at) - at) << "\n";
  }
  app.process().kill(SIGKILL);
  app.process().waitExit(std::chrono::seconds(5));
}

}  // namespace
}  // namespace kov::test
