// The overlay settings store: the file's form, loading, the route's replies and the writes; the
// overlay's desktop settings (keys and monitor) kept in it; and the page the show key reopens.
#include <gtest/gtest.h>

#include <thread>

#include "base/log.hpp"
#include "overlay/overlay_desktop.hpp"
#include "overlay/overlay_settings.hpp"
#include "overlay/overlay_window.hpp"
#include "support/process.hpp"

namespace kov::overlay {
namespace {

using test::readFile;
using test::TempDir;
using test::writeFile;
namespace http = net::http;

// What is not a string is skipped and the rest kept: one bad value must not lose every layout.
TEST(OverlaySettingsFile, LoadsAnObjectOfObjectsOfStringsSkippingTheRest) {
  // Each row gets a temporary folder of its own in the loop below, so no row can read what an
  // earlier one wrote.
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    OverlaySettings expected;
  };
  // How much is lost depends on where the bad value sits. Text that is no JSON object yields empty
  // settings, a profile that is no object is dropped whole, and a bad value inside a profile costs
  // that entry alone: {"a":"1","b":5} keeps a and drops b. An empty profile such as "q":{} is kept
  // as an empty map, so it is not the same as a missing one.
  const Case cases[] = {
      {"missing", nullptr, {}},
      {"empty file", "", {}},
      {"not json", "{\"p\":", {}},
      {"null", "null", {}},
      {"array", "[]", {}},
      {"number value", R"({"p":{"a":"1","b":5}})", {{"p", {{"a", "1"}}}}},
      {"null value", R"({"p":{"a":null,"b":"2"},"q":{"c":"3"}})", {{"p", {{"b", "2"}}}, {"q", {{"c", "3"}}}}},
      {"other kinds", R"({"p":{"a":[],"b":{},"c":true,"d":"4"}})", {{"p", {{"d", "4"}}}}},
      {"profile not an object", R"({"p":"x"})", {}},
      {"profile null, another kept", R"({"p":null,"q":{"c":"3"}})", {{"q", {{"c", "3"}}}}},
      {"valid", R"( {"p":{"kov_a_p":"{\"x\":1}","b":""},"q":{}} )",
       {{"p", {{"kov_a_p", "{\"x\":1}"}, {"b", ""}}}, {"q", {}}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto file = dir.path() / kOverlaySettingsFile;
    // A null content leaves the path without a file, while "" makes a file of no bytes. Both must
    // load as empty settings rather than fail.
    if (c.content != nullptr) writeFile(file, c.content);
    EXPECT_EQ(loadOverlaySettingsFromFile(file), c.expected) << c.name;
  }
}

TEST(OverlaySettingsFile, IsCompactSortedAndEscaped) {
  // The profiles and the keys of "a" are given out of order, z before a and y before x, so the
  // expected text holds only if the encoder's output is sorted at both levels.
  OverlaySettings s = {{"z", {{"b", "<&>"}}}, {"a", {{"y", "1"}, {"x", "\"q\""}}}};
  EXPECT_EQ(encodeOverlaySettings(s), R"({"a":{"x":"\"q\"","y":"1"},"z":{"b":"\u003c\u0026\u003e"}})");
  EXPECT_EQ(encodeOverlaySettings({}), "{}");
}

// The parts of a response the tests compare, copied out inside the reply callback. A status left
// at 0 is no HTTP status, so a request that got no reply fails the status checks.
struct Reply {
  int status = 0;
  std::string contentType, allow, body;
};

// Sends one request straight into the store's handler, with no socket, and hands back its reply.
// It relies on the handler replying before it returns: the callback writes to a local by
// reference, so a later reply would write to a dead variable.
Reply call(OverlaySettingsStore& store, http::verb method, const std::string& target, const std::string& body = {},
           const std::map<std::string, std::string>& headers = {}) {
  // 11 is how Beast writes HTTP/1.1.
  net::Request req{method, target, 11};
  // Set before the caller's headers, so a test that passes a Host of its own replaces this one.
  // The same-site post further down is accepted with an Origin naming this same address and port.
  req.set(http::field::host, "127.0.0.1:19822");
  for (const auto& [name, value] : headers) req.set(name, value);
  req.body() = body;
  // Works out the Content-Length from the body, so it has to come after the body is set.
  req.prepare_payload();
  Reply out;
  store.handle(req, [&](net::Response res) {
    out.status = res.result_int();
    out.contentType = std::string(res[http::field::content_type]);
    // Beast gives an empty string for a field that is not there, so allow stays empty when the
    // reply has no such header.
    out.allow = std::string(res[http::field::allow]);
    out.body = res.body();
  });
  return out;
}

TEST(OverlaySettingsRoute, AnswersAsTheTableSays) {
  TempDir dir;
  auto file = dir.path() / kOverlaySettingsFile;
  // One store serves all the rows, so the table is a running conversation: the order of rows
  // matters, and a row added in the middle can change what later reads must return.
  OverlaySettingsStore store({}, file);
  const char* json = "application/json";
  const char* text = "text/plain; charset=utf-8";
  struct Case {
    const char* name;
    http::verb method;
    std::string target, body;
    int status;
    const char* contentType;
    std::string replyBody;
  };
  // Profile p goes from a=1, to a=1 with <b>=&, to a=2 with an empty c, and the refused posts
  // after that must leave it so. A missing value is stored as empty, but a null one is refused.
  // The layout is written as my%20layout and read as my+layout, since both decode to "my layout".
  // An unknown profile answers {} with no newline, a known one ends with a newline.
  const Case cases[] = {
      {"unknown profile", http::verb::get, "/overlay-settings?profile=p", "", 200, json, "{}"},
      {"post", http::verb::post, "/overlay-settings?profile=p", R"({"key":"a","value":"1"})", 204, json, ""},
      {"known profile", http::verb::get, "/overlay-settings?profile=p", "", 200, json, "{\"a\":\"1\"}\n"},
      {"other members ignored, names case-blind", http::verb::post, "/overlay-settings?profile=p",
       R"({"Key":"<b>","VALUE":"&","extra":[1]})", 204, json, ""},
      {"sorted and escaped", http::verb::get, "/overlay-settings?profile=p", "", 200, json,
       "{\"\\u003cb\\u003e\":\"\\u0026\",\"a\":\"1\"}\n"},
      {"replace", http::verb::post, "/overlay-settings?profile=p", R"({"key":"a","value":"2"})", 204, json, ""},
      {"missing value is empty", http::verb::post, "/overlay-settings?profile=p", R"({"key":"c"})", 204, json, ""},
      {"after replace", http::verb::get, "/overlay-settings?profile=p", "", 200, json,
       "{\"\\u003cb\\u003e\":\"\\u0026\",\"a\":\"2\",\"c\":\"\"}\n"},
      {"empty key", http::verb::post, "/overlay-settings?profile=p", R"({"key":"","value":"1"})", 400, text,
       "bad request\n"},
      {"missing key", http::verb::post, "/overlay-settings?profile=p", R"({"value":"1"})", 400, text,
       "bad request\n"},
      {"number value", http::verb::post, "/overlay-settings?profile=p", R"({"key":"a","value":5})", 400, text,
       "bad request\n"},
      {"null value", http::verb::post, "/overlay-settings?profile=p", R"({"key":"a","value":null})", 400, text,
       "bad request\n"},
      {"not an object", http::verb::post, "/overlay-settings?profile=p", R"(["a"])", 400, text, "bad request\n"},
      {"not json", http::verb::post, "/overlay-settings?profile=p", "key=a", 400, text, "bad request\n"},
      {"unchanged by bad posts", http::verb::get, "/overlay-settings?profile=p", "", 200, json,
       "{\"\\u003cb\\u003e\":\"\\u0026\",\"a\":\"2\",\"c\":\"\"}\n"},
      {"no profile is default", http::verb::post, "/overlay-settings", R"({"key":"d","value":"x"})", 204, json, ""},
      {"empty profile is default", http::verb::get, "/overlay-settings?profile=", "", 200, json,
       "{\"d\":\"x\"}\n"},
      {"encoded profile", http::verb::post, "/overlay-settings?profile=my%20layout", R"({"key":"e","value":"y"})",
       204, json, ""},
      {"encoded profile read", http::verb::get, "/overlay-settings?profile=my+layout", "", 200, json,
       "{\"e\":\"y\"}\n"},
      {"put", http::verb::put, "/overlay-settings?profile=p", R"({"key":"a","value":"1"})", 405, text,
       "method not allowed\n"},
      {"delete", http::verb::delete_, "/overlay-settings?profile=p", "", 405, text, "method not allowed\n"},
  };
  for (const auto& c : cases) {
    Reply r = call(store, c.method, c.target, c.body);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.contentType, c.contentType) << c.name;
    EXPECT_EQ(r.body, c.replyBody) << c.name;
    // Only a refused method is checked for the Allow header, which must list the methods that do
    // work.
    if (c.status == 405) {
      EXPECT_EQ(r.allow, "GET, POST") << c.name;
    }
  }
  // A post may be answered before its change is on disk, so the file is read only after the
  // pending writes are done.
  store.waitForWrites();
  // The file uses the same escapes as the replies but has no final newline. <b> sorts before a
  // because '<' is 0x3c and 'a' is 0x61, and the posts without a profile ended up under "default".
  EXPECT_EQ(readFile(file),
            R"({"default":{"d":"x"},"my layout":{"e":"y"},"p":{"\u003cb\u003e":"\u0026","a":"2","c":""}})");
}

TEST(OverlaySettingsRoute, RefusesCrossSitePostsButServesAnyGet) {
  TempDir dir;
  OverlaySettingsStore store({{"p", {{"a", "1"}}}}, dir.path() / kOverlaySettingsFile);
  // Each set holds a single header, so either one alone must be enough to have the post refused.
  const std::map<std::string, std::string> foreign[] = {
      {{"Origin", "http://evil.example"}},
      {{"Sec-Fetch-Site", "cross-site"}},
  };
  for (const auto& headers : foreign) {
    EXPECT_EQ(call(store, http::verb::post, "/overlay-settings?profile=p", R"({"key":"a","value":"2"})", headers)
                  .status,
              403);
    // Sent with the same foreign headers, this read shows two things at once: a GET is still
    // answered, and the refused post did not turn a into 2.
    EXPECT_EQ(call(store, http::verb::get, "/overlay-settings?profile=p", "", headers).body, "{\"a\":\"1\"}\n");
  }
  // An Origin that matches the request's Host is the page's own, so this post goes through and a
  // becomes 3.
  Reply own = call(store, http::verb::post, "/overlay-settings?profile=p", R"({"key":"a","value":"3"})",
                   {{"Origin", "http://127.0.0.1:19822"}});
  EXPECT_EQ(own.status, 204);
  EXPECT_EQ(store.profileBody("p"), "{\"a\":\"3\"}\n");
}

TEST(OverlaySettingsStoreWrites, TheFileEndsWithTheLatestSnapshotUnderConcurrentPosts) {
  TempDir dir;
  auto file = dir.path() / kOverlaySettingsFile;
  OverlaySettingsStore store({}, file);
  std::vector<std::thread> posters;
  // Four threads make 50 changes each, 200 in all. If an older snapshot were written after a newer
  // one, the last keys of some profile would be missing from the file.
  for (int t = 0; t < 4; ++t)
    posters.emplace_back([&store, t] {
      // The threads write to profiles p0 to p3, one each, so no two touch the same entry and the
      // final content is the same however they interleave.
      const std::string profile = 'p' + std::to_string(t);
      for (int i = 0; i < 50; ++i) store.set(profile, 'k' + std::to_string(i), std::to_string(i));
    });
  // All changes have to be made before the wait below, or it could return while a thread still had
  // more to post.
  for (auto& p : posters) p.join();
  store.waitForWrites();
  OverlaySettings onDisk = loadOverlaySettingsFromFile(file);
  ASSERT_EQ(onDisk.size(), 4u);
  for (const auto& [profile, entries] : onDisk) EXPECT_EQ(entries.size(), 50u) << profile;
  // Loading skips what it can't use, so the counts alone could miss stray content. Encoding what
  // was loaded must give back the very same bytes.
  EXPECT_EQ(readFile(file), encodeOverlaySettings(onDisk));
}

TEST(OverlaySettingsStoreWrites, AFailedWriteIsRepairedByTheNextChange) {
  TempDir dir;
  // The folder is not created yet, so the first save has nowhere to put its file and fails.
  auto sub = dir.path() / "later";
  auto file = sub / kOverlaySettingsFile;
  OverlaySettingsStore store({}, file);
  store.set("p", "a", "1");
  // The wait must also end when the write failed, or this test would hang here.
  store.waitForWrites();
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_EQ(store.profileBody("p"), "{\"a\":\"1\"}\n");  // memory stays authoritative

  std::filesystem::create_directory(sub);
  // Only b is changed, yet the file must hold a as well: a write carries the whole settings, so
  // the next one that succeeds brings back what the failed one lost.
  store.set("p", "b", "2");
  store.waitForWrites();
  EXPECT_EQ(readFile(file), R"({"p":{"a":"1","b":"2"}})");
}

TEST(OverlaySettingsStoreWrites, ACorruptFileIsReplacedByOnlyWhatIsPostedSince) {
  TempDir dir;
  auto file = dir.path() / kOverlaySettingsFile;
  // The closing braces are missing, so the text is no JSON and nothing of it is kept, not even the
  // readable x.
  writeFile(file, R"({"old":{"x":"5")");
  OverlaySettingsStore store(loadOverlaySettingsFromFile(file), file);
  EXPECT_EQ(store.profileBody("old"), "{}");
  store.set("p", "a", "1");
  store.waitForWrites();
  // The save replaces the file as a whole and merges nothing from the old text.
  EXPECT_EQ(readFile(file), R"({"p":{"a":"1"}})");
}

// A disk that stays full must be told, once: not never, and not at every change.
TEST(OverlaySettingsStoreWrites, AFailingWriteIsLoggedOnceUntilAWriteSucceeds) {
  TempDir dir, logDir;
  // The log sits in a temporary folder of its own, so removing the settings folder later leaves
  // the counted lines alone.
  ASSERT_TRUE(log::open((logDir.path() / "log").string(), log::OpenMode::Truncate));
  auto sub = dir.path() / "later";
  OverlaySettingsStore store({}, sub / kOverlaySettingsFile);
  // Counts the failure lines logged so far. The first must match in full, with the folder and the
  // system's reason, or the count is 0; further ones are found by their opening words alone.
  // Searching on from at + 1 keeps the same line from being counted twice.
  auto failures = [&] {
    const std::string text = readFile(logDir.path() / "log");
    std::size_t n = 0;
    for (auto at = text.find("overlay: settings save failed: create temporary file in " + sub.string() +
                             ": No such file or directory\n");
         at != std::string::npos; at = text.find("overlay: settings save failed: ", at + 1))
      ++n;
    return n;
  };
  // Waiting after each change lets its write fail before the next is made, so the single line
  // expected below stands for repeated failures.
  for (int i = 0; i < 3; ++i) {
    store.set("p", "k" + std::to_string(i), "v");
    store.waitForWrites();
  }
  EXPECT_EQ(failures(), 1u);

  // With the folder there the write succeeds and logs no failure, so the count stays at 1, but it
  // ends the silence.
  std::filesystem::create_directory(sub);
  store.set("p", "ok", "v");
  store.waitForWrites();
  EXPECT_EQ(failures(), 1u);

  // Taking the folder away starts a new run of failures, which must be told again: the count goes
  // from 1 to 2.
  std::filesystem::remove_all(sub);
  store.set("p", "again", "v");
  store.waitForWrites();
  EXPECT_EQ(failures(), 2u);
}

// A change from the control page over the settings in force: what it leaves out stays, keys
// are written back in one spelling, and whatever does not read is refused with its reason.
TEST(OverlayDesktop, AppliesAChangeOrSaysWhatIsWrong) {
  DesktopSettings current;
  current.keys = {"Ctrl+F9", "Ctrl+F10"};
  current.monitor = {"DP-1", {0, 0, 1920, 1080}};
  // Keys are in the order show/hide, edit, repeat, silence, and a shorter list leaves the rest
  // empty. The error is a part of the expected message, and a row that has one doesn't compare
  // keys or monitor.
  struct Case {
    const char* body;
    const char* error;  // nullptr: applied
    std::array<std::string, kKeyActions> keys;
    platform::screen::MonitorChoice monitor;
  };
  // An empty string clears a key but null is refused, while null is how the monitor is cleared.
  // Clashes are judged on the outcome, not just on the change: setting editKey to Ctrl+F9 fails
  // because the show key in force already holds it. A negative x is fine, as a monitor may lie
  // left of the primary one, but a width of 0 is not.
  const Case cases[] = {
      {"{}", nullptr, current.keys, current.monitor},
      {R"({"showHideKey":"shift+ctrl+f11"})", nullptr, {"Ctrl+Shift+F11", "Ctrl+F10"}, current.monitor},
      {R"({"editKey":""})", nullptr, {"Ctrl+F9", ""}, current.monitor},
      {R"({"monitor":null})", nullptr, current.keys, {}},
      {R"({"monitor":{"name":"HDMI-1","x":-2560,"y":0,"width":2560,"height":1440}})", nullptr, current.keys,
       {"HDMI-1", {-2560, 0, 2560, 1440}}},
      {R"({"showHideKey":"A"})", "needs Ctrl, Alt, Shift or Super", {}, {}},
      {R"({"editKey":"Ctrl+F9"})", "cannot both", {}, {}},
      {R"({"silenceKey":"ctrl+f10"})", "Ctrl+F10 cannot both switch edit mode and silence call-outs", {}, {}},
      {R"({"repeatKey":"Alt+R","silenceKey":"Alt+S"})", nullptr, {"Ctrl+F9", "Ctrl+F10", "Alt+R", "Alt+S"},
       current.monitor},
      {R"({"editButton":{"vendor":1,"product":2,"name":"x","buttons":[1]}})", "only null", {}, {}},
      {R"({"editKey":5})", "editKey: not a string", {}, {}},
      {R"({"editKey":null})", "editKey: not a string", {}, {}},
      {R"({"monitor":{"name":"X","x":0,"y":0,"width":0,"height":600}})", "monitor: no area", {}, {}},
      {R"({"monitor":{"name":"X","x":0.5,"y":0,"width":800,"height":600}})", "monitor: x is not a whole number", {}, {}},
      {R"({"monitor":{"name":"X","y":0,"width":800,"height":600}})", "monitor: x is not a number", {}, {}},
      {R"({"monitor":"DP-1"})", "monitor: not an object", {}, {}},
      {"[]", "not a JSON object", {}, {}},
      {"{", "not a JSON object", {}, {}},
  };
  for (const Case& c : cases) {
    Result<DesktopSettings> changed = applyDesktopChange(c.body, current);
    if (c.error != nullptr) {
      ASSERT_FALSE(changed.ok()) << c.body;
      EXPECT_NE(changed.error().text.find(c.error), std::string::npos) << c.body << ": " << changed.error().text;
      continue;
    }
    ASSERT_TRUE(changed.ok()) << c.body << ": " << changed.error().text;
    EXPECT_EQ(changed->keys, c.keys) << c.body;
    EXPECT_EQ(changed->monitor, c.monitor) << c.body;
  }
  // Buttons are set only now, so the rows above ran without them. Both actions use the same wheel,
  // which shows that clearing one clears by action and not by device.
  current.buttons[kEdit] = {{1, 2, "Wheel"}, {5}};
  current.buttons[kRepeatCallOut] = {{1, 2, "Wheel"}, {6}};
  Result<DesktopSettings> cleared = applyDesktopChange(R"({"editButton":null})", current);
  ASSERT_TRUE(cleared.ok()) << cleared.error().text;
  EXPECT_TRUE(cleared->buttons[kEdit].empty());
  EXPECT_EQ(cleared->buttons[kRepeatCallOut], current.buttons[kRepeatCallOut]);
}

// Saved under a profile of their own and read back; what was stored wrongly (by hand, or by a
// build whose key table differed) counts as unset rather than failing the rest.
TEST(OverlayDesktop, KeepsItsSettingsInTheStoreAndReadsWhatItCan) {
  TempDir dir;
  OverlaySettingsStore store({}, dir.path() / "settings.json");
  EXPECT_EQ(loadDesktopSettings(store), DesktopSettings{}) << "nothing stored: no keys, the primary monitor";
  DesktopSettings settings;
  // The two empty keys in the middle must come back empty, so that the last one stays with its own
  // action and does not move up.
  settings.keys = {"Ctrl+Shift+F9", "", "", "Alt+F4"};
  settings.buttons[kRepeatCallOut] = {{0x0eb7, 0x24, "Wheel Base"}, {290, 291}};
  settings.monitor = {"DP-2", {1920, -100, 1280, 1024}};
  saveDesktopSettings(store, settings);
  // Read back without waiting for the disk, since the store answers from memory.
  EXPECT_EQ(loadDesktopSettings(store), settings);
  EXPECT_EQ(store.profileBody("default"), "{}") << "the layout profiles do not see them";

  // Four entries are overwritten with text set directly in the store, past the checks a change
  // goes through. Q has no modifier, the monitor's x is a word and the button entry names three
  // buttons, so those read as unset; ctrl+f2 is usable and comes back as Ctrl+F2.
  store.set(kDesktopProfile, kShowHideKeyName, "Q");
  store.set(kDesktopProfile, kEditKeyName, "ctrl+f2");
  store.set(kDesktopProfile, kMonitorKeyName, R"({"name":"DP-2","x":"left"})");
  store.set(kDesktopProfile, "button_repeat", R"({"vendor":1,"product":2,"name":"x","buttons":[1,2,3]})");
  const DesktopSettings read = loadDesktopSettings(store);
  // The silence key was not overwritten and survives, so the bad entries beside it cost only
  // themselves.
  EXPECT_EQ(read.keys, (std::array<std::string, kKeyActions>{"", "Ctrl+F2", "", "Alt+F4"}));
  EXPECT_TRUE(read.buttons[kRepeatCallOut].empty());
  EXPECT_TRUE(read.monitor.empty());
  store.waitForWrites();
}

TEST(OverlayDesktop, AnswersTheMonitorsAndEachKeysState) {
  DesktopView view;
  view.settings.keys = {"Ctrl+F9", ""};
  // The chosen monitor is not among those attached, so the reply still names it, with connected
  // false, rather than dropping the choice.
  view.settings.monitor = {"DP-2", {1920, 0, 1280, 1024}};
  view.keyStates = {platform::hotkey::State::Taken, platform::hotkey::State::None};
  view.monitors = {{{0, 0, 1920, 1080}, 1.0, true, "DP-1"}};
  view.windowSystem = "x11";
  // The whole text is compared, which also fixes the order of the members. The actions given no
  // key or state above show up as an empty key with state none.
  EXPECT_EQ(desktopJson(view),
            R"({"showHideKey":{"key":"Ctrl+F9","state":"taken"},"showHideButton":null,)"
            R"("editKey":{"key":"","state":"none"},"editButton":null,"repeatKey":{"key":"","state":"none"},)"
            R"("repeatButton":null,"silenceKey":{"key":"","state":"none"},"silenceButton":null,)"
            R"("controllers":[],"capturing":null,"monitor":{"name":"DP-2","x":1920,"y":0,"width":1280,"height":1024,"connected":false},)"
            R"("monitors":[{"name":"DP-1","x":0,"y":0,"width":1920,"height":1080,"scale":1,"primary":true}],)"
            R"("windowSystem":"x11"})");
  view.monitors.push_back({{1920, 0, 1280, 1024}, 1.0, false, "DP-2"});
  // No choice and an empty window system are both written as null, not as an empty object or
  // string.
  view.settings.monitor = {};
  view.windowSystem.clear();
  view.settings.buttons[kRepeatCallOut] = {{0x0eb7, 0x24, "Wheel \"Base\""}, {1, 2}};
  // The repeat button counts as connected because the first controller has its identity: 0x0eb7 is
  // 3767 and 0x24 is 36. The quotes in the name must be escaped wherever it appears.
  view.controllers = {{"/dev/input/event3", {0x0eb7, 0x24, "Wheel \"Base\""}, true, ""},
                      {"/dev/input/event5", {1, 2, "Box"}, false, "cannot be opened: Permission denied"}};
  view.capturing = kSilenceCallOuts;
  const std::string body = desktopJson(view);
  // The buttons' wording is taken from buttonsText itself, so this checks where the text goes and
  // not how it is phrased.
  const std::string button = R"("repeatButton":{"device":"Wheel \"Base\"","vendor":3767,"product":36,"buttons":")" +
                             buttonsText(view.settings.buttons[kRepeatCallOut]) + R"(","connected":true})";
  EXPECT_NE(body.find(button), std::string::npos) << body;
  // The piece runs over the end of the list into "capturing", so the box must be the last
  // controller and its problem must be passed on as given.
  EXPECT_NE(body.find(R"({"name":"Box","vendor":1,"product":2,"node":"/dev/input/event5","readable":false,)"
                      R"("problem":"cannot be opened: Permission denied"}],"capturing":"silence",)"),
            std::string::npos)
      << body;
  EXPECT_NE(body.find(R"("monitor":null,)"), std::string::npos) << body;
  EXPECT_NE(body.find(R"("windowSystem":null)"), std::string::npos) << body;
}

// The show key reopens the overlay page the driver opened last, never another page shown in its
// window, whatever that page's query names.
TEST(OverlayReopens, OnlyTheOverlayPage) {
  const std::string own = "http://localhost:19822";
  struct Case {
    std::string url;
    bool overlay;
  };
  // The path right after the host has to be /overlay/, with a query or fragment allowed behind it.
  // The same text inside another page's query does not count, nor does the path without its last
  // slash or without a host.
  const std::vector<Case> cases = {
      {own + "/overlay/", true},
      {own + "/overlay/?profile=race", true},
      {own + "/overlay/#edit", true},
      {own + "/overlay-check/?back=" + own + "/overlay/?profile=race", false},
      {own + "/overlay-check/?back=http%3A%2F%2Flocalhost%3A19822%2Foverlay%2F", false},
      {own + "/?next=/overlay/", false},
      {own + "/overlay", false},
      {"/overlay/", false},
  };
  for (const Case& c : cases) EXPECT_EQ(isOverlayPage(c.url), c.overlay) << c.url;

  rememberOverlayUrl(own + "/overlay/?profile=race");
  // The second address contains the first one whole, so a search for it anywhere in the text would
  // wrongly overwrite what was remembered.
  rememberOverlayUrl(own + "/overlay-check/?back=" + own + "/overlay/?profile=race");
  EXPECT_EQ(lastOverlayUrl(), own + "/overlay/?profile=race");
}

}  // namespace
}  // namespace kov::overlay
