// The web-view library as the Windows program finds it: libwebview.dll beside the program, every
// function the program calls, the errors when it is missing or wrong, and the process
// environment that WebView2 reads being in place before any view can exist. Runs under Wine,
// which has no WebView2 Runtime.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/screen.hpp"
#include "platform/toolkit.hpp"
#include "platform/webview.hpp"
#include "platform/webview_library.hpp"

namespace kov::platform {
namespace {

namespace fs = std::filesystem;

// A folder of its own for one case, removed afterwards.
struct Folder {
  fs::path path = fs::temp_directory_path() / ("kov-webview-" + std::to_string(GetCurrentProcessId()) + "-" +
                                               std::to_string(GetTickCount64()));
  Folder() { fs::create_directories(path); }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(WebViewLibrary, LoadsBesideTheProgramReportsItsVersionAndHasEveryFunction) {
  Result<const webview_c::Library*> lib = webview_c::load();
  ASSERT_TRUE(lib.ok()) << lib.error().text;
  EXPECT_EQ(webview_c::versionText(**lib), "0.12.0");
  const webview_c::Library& l = **lib;
  const void* functions[] = {
      reinterpret_cast<const void*>(l.create),    reinterpret_cast<const void*>(l.destroy),
      reinterpret_cast<const void*>(l.run),       reinterpret_cast<const void*>(l.terminate),
      reinterpret_cast<const void*>(l.dispatch),  reinterpret_cast<const void*>(l.get_window),
      reinterpret_cast<const void*>(l.get_native_handle), reinterpret_cast<const void*>(l.set_title),
      reinterpret_cast<const void*>(l.set_size),  reinterpret_cast<const void*>(l.navigate),
      reinterpret_cast<const void*>(l.set_html),  reinterpret_cast<const void*>(l.init),
      reinterpret_cast<const void*>(l.eval),      reinterpret_cast<const void*>(l.bind),
      reinterpret_cast<const void*>(l.unbind),    reinterpret_cast<const void*>(l.return_),
      reinterpret_cast<const void*>(l.version),
  };
  for (const void* f : functions) EXPECT_NE(f, nullptr);
  // The same library, once.
  Result<const webview_c::Library*> again = webview_c::load();
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *lib);
}

TEST(WebViewLibrary, AMissingOrWrongLibraryIsAnErrorThatNamesIt) {
  struct Case {
    const char* what;
    fs::path source;  // copied in as libwebview.dll; empty: none
    std::string content;  // written as libwebview.dll when there is no source
    std::string error;
  } cases[] = {
      {"missing", {}, {}, "web view: libwebview.dll is missing from "},
      {"not a library", {}, "not a DLL", "web view: cannot load "},
      // A real library of the system that lacks the functions.
      {"another library", fs::path(L"C:\\windows\\system32\\version.dll"), {},
       "web view: libwebview.dll has no function webview_create"},
  };
  for (const Case& c : cases) {
    Folder folder;
    const fs::path dll = folder.path / "libwebview.dll";
    if (!c.source.empty()) {
      fs::copy_file(c.source, dll);
    } else if (!c.content.empty()) {
      std::ofstream(dll, std::ios::binary) << c.content;
    }
    Result<webview_c::Library> lib = webview_c::loadFrom(folder.path.string());
    ASSERT_FALSE(lib.ok()) << c.what;
    EXPECT_EQ(lib.error().text.rfind(c.error, 0), 0u) << c.what << ": " << lib.error().text;
  }
}

// Without the WebView2 Runtime the toolkit is not loaded, says which is missing, and has set the
// environment all the same: it is set before anything else, so no view can come before it.
TEST(WebViewToolkit, WithoutTheRuntimeItSaysSoAfterSettingTheEnvironment) {
  Result<void> loaded = toolkit::load();
  ASSERT_FALSE(loaded.ok()) << "this machine has a WebView2 Runtime: the test expects Wine's world";
  EXPECT_EQ(loaded.error().text, "web view: the Microsoft Edge WebView2 Runtime is not installed");
  EXPECT_EQ(toolkit::loadError(), loaded.error().text);
  EXPECT_FALSE(screen::openDisplay());
  WebView view;  // inert without the toolkit
  EXPECT_EQ(view.window(), nullptr);

  for (const EnvironmentVariable& v : kWebViewEnvironment) {
    wchar_t value[256] = {};
    const std::wstring name(v.name, v.name + std::char_traits<char>::length(v.name));
    ASSERT_GT(GetEnvironmentVariableW(name.c_str(), value, 256), 0u) << v.name;
    EXPECT_EQ(std::wstring(value), std::wstring(v.value, v.value + std::char_traits<char>::length(v.value))) << v.name;
  }
  // The values exactly as WebView2 expects them.
  EXPECT_STREQ(kWebViewEnvironment[0].name, "WEBVIEW2_DEFAULT_BACKGROUND_COLOR");
  EXPECT_STREQ(kWebViewEnvironment[0].value, "0");
  EXPECT_STREQ(kWebViewEnvironment[1].name, "WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS");
  EXPECT_STREQ(kWebViewEnvironment[1].value, "--autoplay-policy=no-user-gesture-required");
}

// The library itself refuses to create a view without the runtime: a view is never half made.
TEST(WebViewLibrary, CreatingAViewWithoutTheRuntimeGivesNone) {
  Result<const webview_c::Library*> lib = webview_c::load();
  ASSERT_TRUE(lib.ok()) << lib.error().text;
  EXPECT_EQ((*lib)->create(0, nullptr), nullptr);
}

}  // namespace
}  // namespace kov::platform
