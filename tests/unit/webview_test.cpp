// The escaping of text put into scripts, and the web view's round trips through a real page:
// bound functions, evaluated scripts and work dispatched from other threads; the update page's
// functions on the pages that follow it.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "platform/browser.hpp"
#include "platform/screen.hpp"
#include "platform/toolkit.hpp"
#include "platform/webview.hpp"
#include "support/xvfb.hpp"
#include "update/gate.hpp"

namespace kov::platform {
namespace {

TEST(JsString, EscapesWhatCouldEndTheLiteralOrTheScript) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\r\tc\x01", R"("a\nb\r\tc\u0001")"},
      // Injection: the literal must neither end the string nor the surrounding <script>.
      {R"("+alert(1)+"</script><script>alert(2)</script><!--)",
       R"("\"+alert(1)+\"\u003c/script\u003e\u003cscript\u003ealert(2)\u003c/script\u003e\u003c!--")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"caf\u00e9 \u2715 \U0001F3C1", "\"caf\u00e9 \u2715 \U0001F3C1\""},
      {std::string("bad\xff\xc3(", 6), R"("bad\ufffd\ufffd(")"},
      {std::string("nul\0!", 5), R"("nul\u0000!")"},
  };
  for (const auto& c : cases) EXPECT_EQ(jsString(c.in), c.out) << c.in;
}

// HTML shown without an address of its own gets its base inside the head, never ahead of a doctype.
TEST(WithBaseUrl, PutsTheBaseWhereItCountsAndEscapesTheAddress) {
  struct Case {
    std::string html, base, out;
  } cases[] = {
      {"<!DOCTYPE html><html><head><title>t</title></head></html>", "http://localhost:19822/",
       R"(<!DOCTYPE html><html><head><base href="http://localhost:19822/"><title>t</title></head></html>)"},
      {"<HTML><Head lang=en>x", "http://a/", R"(<HTML><Head lang=en><base href="http://a/">x)"},
      {"<!doctype html><header>no head</header>", "http://a/", R"(<!doctype html><base href="http://a/"><header>no head</header>)"},
      {"<p>bare</p>", "http://a/", R"(<base href="http://a/"><p>bare</p>)"},
      {"<head>", R"(http://a/"><script>x</script>&)", R"(<head><base href="http://a/&quot;&gt;&lt;script&gt;x&lt;/script&gt;&amp;">)"},
      {"<head>unchanged", "", "<head>unchanged"},
  };
  for (const auto& c : cases) EXPECT_EQ(withBaseUrl(c.html, c.base), c.out) << c.html;
}

// A module that cannot be loaded is an error value, and the process goes on without windows.
TEST(ToolkitLoad, UnusableModulesAreErrors) {
  struct Case {
    std::string image, cause;
  } cases[] = {
      {"", "this program was built without it"},
      {std::string(4096, 'x'), "/proc/self/fd/"},
      {std::string("\x7f" "ELF\x02\x01\x01", 7), "/proc/self/fd/"},  // a truncated header
  };
  for (const auto& c : cases) {
    Result<toolkit::Toolkit*> loaded = toolkit::loadImage(c.image);
    ASSERT_FALSE(loaded.ok()) << c.image;
    EXPECT_EQ(loaded.error().text.rfind("windows: cannot load the window toolkit: ", 0), 0u) << loaded.error().text;
    EXPECT_NE(loaded.error().text.find(c.cause), std::string::npos) << loaded.error().text;
  }
}

// A module that cannot load for want of the web view on the system (which no build could show
// windows without) is told from one whose own needs are not met.
TEST(ToolkitLoad, AMissingWebViewIsToldFromTheModulesOwnFault) {
  using toolkit::LoadFailure;
  const std::string prefix = "windows: cannot load the window toolkit: ";
  struct Case {
    std::string error;
    LoadFailure failure;
  } cases[] = {
      {prefix + "libwebkit2gtk-4.1.so.0: cannot open shared object file: No such file or directory",
       LoadFailure::NoWebViewRuntime},
      {prefix + "libjavascriptcoregtk-4.1.so.0: cannot open shared object file: No such file or directory",
       LoadFailure::NoWebViewRuntime},
      {prefix + "libgtk-3.so.0: cannot open shared object file: No such file or directory", LoadFailure::NoWebViewRuntime},
      {prefix + "libsoup-3.0.so.0: cannot open shared object file: No such file or directory", LoadFailure::Module},
      {prefix + "/proc/self/fd/7: undefined symbol: webkit_web_view_evaluate_javascript", LoadFailure::Module},
      {prefix + "/lib/x86_64-linux-gnu/libwebkit2gtk-4.1.so.0: version `WEBKIT_2.50' not found (required by "
                "/proc/self/fd/7)",
       LoadFailure::Module},
      {prefix + "this program was built without it", LoadFailure::Module},
      {prefix + "module: no toolkit entry point", LoadFailure::Module},
  };
  for (const Case& c : cases) EXPECT_EQ(toolkit::moduleLoadFailure(c.error), c.failure) << c.error;
}

// X11 (XWayland on a Wayland desktop) wherever an X display exists, since only there can the
// overlay be placed and kept above the game; a backend the driver chose himself always stands.
TEST(ToolkitLoad, GdkBackendIsX11WheneverThereIsAnXDisplay) {
  struct Case {
    const char* what;
    toolkit::DisplayEnvironment env;
    const char* backend;
  } cases[] = {
      {"Wayland desktop with XWayland", {nullptr, ":0", "wayland-0"}, "x11"},
      {"Wayland desktop without XWayland", {nullptr, nullptr, "wayland-0"}, nullptr},
      {"Wayland desktop, DISPLAY empty", {nullptr, "", "wayland-0"}, nullptr},
      {"X11 desktop", {nullptr, ":1", nullptr}, "x11"},
      {"the driver's wayland", {"wayland", ":0", "wayland-0"}, nullptr},
      {"the driver's x11", {"x11", ":0", nullptr}, nullptr},
      {"the driver's list", {"wayland,x11", ":0", "wayland-0"}, nullptr},
      {"GDK_BACKEND set but empty", {"", ":0", "wayland-0"}, "x11"},
      {"no display at all", {nullptr, nullptr, nullptr}, nullptr},
  };
  for (const Case& c : cases) {
    const char* backend = toolkit::gdkBackendChoice(c.env);
    EXPECT_STREQ(backend, c.backend) << c.what;
  }
}

// The awkward text every round trip below must carry unchanged.
const std::string kAwkward = "quote \" apostrophe ' backslash \\ </script><!-- \u2028 \u2029 \n end \U0001F3C1";

std::string jsonString(const std::string& s) { return boost::json::serialize(boost::json::value(s)); }

// One GTK display for the whole test program: the toolkit connects once per process.
class WebViewRoundTrip : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static test::Xvfb x;
    ::setenv("DISPLAY", x.display().c_str(), 1);
    static test::TempDir data;
    setDataDirectory(data.path().string());
    ASSERT_TRUE(screen::openDisplay());
  }

  // Runs the UI loop until done() or a time limit, which fails the test.
  void runUntilDone() {
    // The limit outlives this test in the loop, so it must not touch the test once it is over.
    auto pending = std::make_shared<bool>(true);
    auto timedOut = std::make_shared<bool>(false);
    screen::dispatchAfter(std::chrono::seconds(30), [pending, timedOut] {
      if (!*pending) return;
      *timedOut = true;
      WebView::terminate();
    });
    WebView::run();
    *pending = false;
    EXPECT_FALSE(*timedOut) << "the page never answered";
  }

  // Page reports arrive here as the JSON of their argument list.
  std::vector<std::string> reports;
  void bindReport(WebView& view, std::size_t expected) {
    view.bind("report", [this, expected](std::string_view args) -> Result<std::string> {
      reports.emplace_back(args);
      if (reports.size() == expected) WebView::terminate();
      return std::string("null");
    });
  }
};

std::string firstArgument(const std::string& argsJson) {
  auto v = boost::json::parse(argsJson);
  return std::string(v.as_array().at(0).as_string());
}

TEST_F(WebViewRoundTrip, BoundResultsAndRejectionsReachThePage) {
  WebView view;
  view.bind("awkward", [](std::string_view) -> Result<std::string> { return jsonString(kAwkward); });
  view.bind("sum", [](std::string_view args) -> Result<std::string> {
    auto a = boost::json::parse(args).as_array();
    return std::to_string(a.at(0).to_number<int>() + a.at(1).to_number<int>());
  });
  view.bind("refuse", [](std::string_view) -> Result<std::string> { return Error{"nope: \"</script>\""}; });
  bindReport(view, 3);
  view.setHtml(R"(<script>
    awkward().then(v => report(v));
    sum(40, 2).then(v => report(String(v)));
    refuse().then(() => report('resolved'), e => report('rejected: ' + e.message));
  </script>)");
  runUntilDone();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(firstArgument(reports[0]), kAwkward);
  EXPECT_EQ(firstArgument(reports[1]), "42");
  EXPECT_EQ(firstArgument(reports[2]), "rejected: nope: \"</script>\"");
}

TEST_F(WebViewRoundTrip, EscapedTextSurvivesEvalAndInlineScripts) {
  WebView view;
  bindReport(view, 2);
  view.init("window.__initRan = true;");
  // Inside an HTML <script> element an unescaped "</script>" would end the script early.
  view.setHtml("<script>report(window.__initRan ? " + jsString(kAwkward) + " : 'no init');</script>");
  // eval runs once the page is there, so it waits for the first report.
  // The poll may still be queued when the test gives up, so it must not outlive the test's state.
  bool evaluated = false;
  auto alive = std::make_shared<bool>(true);
  std::function<void()> evalWhenLoaded = [&, alive] {
    if (!*alive) return;
    if (reports.empty()) return screen::dispatchAfter(std::chrono::milliseconds(20), evalWhenLoaded);
    view.eval("report(" + jsString(kAwkward) + ")");
    evaluated = true;
  };
  screen::dispatchAfter(std::chrono::milliseconds(20), evalWhenLoaded);
  runUntilDone();
  *alive = false;
  ASSERT_TRUE(evaluated);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(firstArgument(reports[0]), kAwkward);
  EXPECT_EQ(firstArgument(reports[1]), kAwkward);
}

TEST_F(WebViewRoundTrip, DispatchRunsOnTheUiThreadInOrder) {
  const auto uiThread = std::this_thread::get_id();
  std::vector<int> order;
  std::vector<bool> onUi;
  std::thread worker([&] {
    for (int i = 0; i < 3; ++i) {
      WebView::dispatch([&, i] {
        order.push_back(i);
        onUi.push_back(std::this_thread::get_id() == uiThread);
        if (i == 2) WebView::terminate();
      });
    }
  });
  runUntilDone();
  worker.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(onUi, (std::vector<bool>{true, true, true}));
}

// The update page's functions stay defined on the page the driver goes to after skipping (the
// web view cannot unbind them); there they refuse, so that page cannot start an install.
TEST_F(WebViewRoundTrip, UpdateFunctionsRefuseOnceTheDriverHasSkipped) {
  WebView view;
  update::Config cfg;
  cfg.App = "driver";
  cfg.CurrentBuild = 34;
  cfg.AppURL = "data:text/html,<script>"
               "kovUpdateApply().then(() => report('apply answered'), e => report('apply: ' + e.message));"
               "kovUpdateInfo().then(() => report('info answered'), e => report('info: ' + e.message));"
               "</script>";
  update::Manifest m;
  m.build = 35;
  update::bindUpdateFunctions(view, cfg, m);
  bindReport(view, 3);
  view.setHtml(R"(<script>
    kovUpdateInfo().then(text => report('offered ' + JSON.parse(text).latestBuild)).then(() => kovUpdateSkip());
  </script>)");
  runUntilDone();
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(firstArgument(reports[0]), "offered 35");
  std::vector<std::string> after{firstArgument(reports[1]), firstArgument(reports[2])};
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, (std::vector<std::string>{"apply: the update offer is closed", "info: the update offer is closed"}));
}

// What a page wants in a new window goes to the driver's browser (here a stand-in xdg-open on
// PATH that writes down its arguments): links to _blank and window.open, with or without an
// opener or window features, outside a click too; an address that is not a web page never does.
TEST_F(WebViewRoundTrip, NewWindowsOpenInTheDriversBrowserOnly) {
  test::TempDir bin;
  const std::filesystem::path opened = bin.path() / "opened";
  {
    std::ofstream script(bin.path() / "xdg-open");
    script << "#!/bin/sh\nprintf '%s|%s\\n' \"$#\" \"$1\" >> '" << opened.string() << "'\n";
  }
  std::filesystem::permissions(bin.path() / "xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin.path().string() + ":" + path).c_str(), 1);
  log::open((bin.path() / "log").string(), log::OpenMode::Truncate);

  WebView view;
  view.setHtml(R"(<a id="link" href="/partner?class=LMGT3" target="_blank">setups</a><script>
    window.open('file:///etc/passwd', '_blank');
    window.open('javascript:alert(1)', '_blank');
    window.open('https://setups.example/lmu?class=Hypercar&track=Imola', '_blank', 'noopener');
    window.open('http://localhost:19822/overlay/?profile=a%20b', '_blank',
                'width=400,height=200,resizable=yes,menubar=no,toolbar=no,location=no,status=no');
    document.getElementById('link').click();
  </script>)", "http://localhost:19822/");
  const std::set<std::string> expected{"1|https://setups.example/lmu?class=Hypercar&track=Imola",
                                       "1|http://localhost:19822/overlay/?profile=a%20b",
                                       "1|http://localhost:19822/partner?class=LMGT3"};
  auto lines = [&] {
    std::ifstream in(opened);
    std::set<std::string> got;
    for (std::string line; std::getline(in, line);) got.insert(line);
    return got;
  };
  auto alive = std::make_shared<bool>(true);
  std::function<void()> poll = [&, alive] {
    if (!*alive) return;
    if (lines().size() >= expected.size()) return WebView::terminate();
    screen::dispatchAfter(std::chrono::milliseconds(20), poll);
  };
  screen::dispatchAfter(std::chrono::milliseconds(20), poll);
  runUntilDone();
  *alive = false;
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_EQ(lines(), expected);
  const std::string log = test::readFile(bin.path() / "log");
  EXPECT_NE(log.find("browser: file:///etc/passwd not opened: only http and https addresses are\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("browser: cannot open"), std::string::npos) << log;
}

TEST(OpenInBrowser, OnlyWebAddressesAndAMissingOpenerIsAnError) {
  for (const char* url : {"http://localhost:19822/overlay/", "HTTPS://Example.com/", "Http://x"})
    EXPECT_TRUE(isWebAddress(url)) << url;
  for (const char* url : {"", "http://", "https:", "file:///etc/passwd", "javascript:alert(1)", "about:blank",
                          "data:text/html,x", "ms-settings:", "-a http://x", " http://x"})
    EXPECT_FALSE(isWebAddress(url)) << url;
  test::TempDir empty;
  const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
  ::setenv("PATH", empty.path().c_str(), 1);
  Result<void> opened = openInBrowser("https://example.com/");
  ::setenv("PATH", path.c_str(), 1);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().text, "browser: cannot open https://example.com/: xdg-open is not installed (xdg-utils)");
}

}  // namespace
}  // namespace kov::platform
