#pragma once
// The webview library's C API (version 0.12), loaded at run time from libwebview.dll beside the
// program. The declarations follow the library's documented API; each function is a pointer
// type, filled in by name when the library is loaded. Needs no Windows header.
#include <string>

#include "base/result.hpp"

namespace kov::platform::webview_c {

using webview_t = void*;

enum webview_error_t : int {
  WEBVIEW_ERROR_MISSING_DEPENDENCY = -5,
  WEBVIEW_ERROR_CANCELED = -4,
  WEBVIEW_ERROR_INVALID_STATE = -3,
  WEBVIEW_ERROR_INVALID_ARGUMENT = -2,
  WEBVIEW_ERROR_UNSPECIFIED = -1,
  WEBVIEW_ERROR_OK = 0,
  WEBVIEW_ERROR_DUPLICATE = 1,
  WEBVIEW_ERROR_NOT_FOUND = 2,
};

enum webview_hint_t : int {
  WEBVIEW_HINT_NONE = 0,   // the size is the initial size
  WEBVIEW_HINT_MIN = 1,    // the size is the least the user may shrink it to
  WEBVIEW_HINT_MAX = 2,    // the size is the most the user may grow it to
  WEBVIEW_HINT_FIXED = 3,  // the user cannot resize it
};

enum webview_native_handle_kind_t : int {
  WEBVIEW_NATIVE_HANDLE_KIND_UI_WINDOW = 0,           // the top-level window (HWND)
  WEBVIEW_NATIVE_HANDLE_KIND_UI_WIDGET = 1,           // the child window holding the browser (HWND)
  WEBVIEW_NATIVE_HANDLE_KIND_BROWSER_CONTROLLER = 2,  // ICoreWebView2Controller*
};

struct webview_version_t {
  unsigned int major;
  unsigned int minor;
  unsigned int patch;
};

struct webview_version_info_t {
  webview_version_t version;
  char version_number[32];  // "MAJOR.MINOR.PATCH"
  char pre_release[48];     // "-label" or empty
  char build_metadata[48];  // "+metadata" or empty
};

using dispatch_fn = void (*)(webview_t w, void* arg);
using bind_fn = void (*)(const char* id, const char* req, void* arg);

// The functions, as the library exports them (C linkage; the one calling convention of x64).
using webview_create_t = webview_t (*)(int debug, void* window);
using webview_destroy_t = webview_error_t (*)(webview_t w);
using webview_run_t = webview_error_t (*)(webview_t w);
using webview_terminate_t = webview_error_t (*)(webview_t w);
using webview_dispatch_t = webview_error_t (*)(webview_t w, dispatch_fn fn, void* arg);
using webview_get_window_t = void* (*)(webview_t w);
using webview_get_native_handle_t = void* (*)(webview_t w, webview_native_handle_kind_t kind);
using webview_set_title_t = webview_error_t (*)(webview_t w, const char* title);
using webview_set_size_t = webview_error_t (*)(webview_t w, int width, int height, webview_hint_t hints);
using webview_navigate_t = webview_error_t (*)(webview_t w, const char* url);
using webview_set_html_t = webview_error_t (*)(webview_t w, const char* html);
using webview_init_t = webview_error_t (*)(webview_t w, const char* js);
using webview_eval_t = webview_error_t (*)(webview_t w, const char* js);
using webview_bind_t = webview_error_t (*)(webview_t w, const char* name, bind_fn fn, void* arg);
using webview_unbind_t = webview_error_t (*)(webview_t w, const char* name);
// status 0 resolves the page's promise with `result` (JSON, or empty for undefined); any other
// status rejects it with that value.
using webview_return_t = webview_error_t (*)(webview_t w, const char* id, int status, const char* result);
using webview_version_fn_t = const webview_version_info_t* (*)();

// Every function the program uses, each resolved by its exported name.
struct Library {
  webview_create_t create = nullptr;
  webview_destroy_t destroy = nullptr;
  webview_run_t run = nullptr;
  webview_terminate_t terminate = nullptr;
  webview_dispatch_t dispatch = nullptr;
  webview_get_window_t get_window = nullptr;
  webview_get_native_handle_t get_native_handle = nullptr;
  webview_set_title_t set_title = nullptr;
  webview_set_size_t set_size = nullptr;
  webview_navigate_t navigate = nullptr;
  webview_set_html_t set_html = nullptr;
  webview_init_t init = nullptr;
  webview_eval_t eval = nullptr;
  webview_bind_t bind = nullptr;
  webview_unbind_t unbind = nullptr;
  webview_return_t return_ = nullptr;
  webview_version_fn_t version = nullptr;
};

// The library's file name, looked for in the program's own folder only.
inline constexpr const char* kLibraryFile = "libwebview.dll";
// The lowest version whose API this header declares.
inline constexpr unsigned kMajor = 0;
inline constexpr unsigned kMinor = 12;

// Loads the library from `folder` and resolves every function; each call loads it anew.
// Errors: "web view: libwebview.dll is missing from FOLDER", "web view: cannot load PATH (…): cause",
// "web view: libwebview.dll has no function NAME", "web view: libwebview.dll is version X, not 0.12".
// Windows only.
Result<Library> loadFrom(const std::string& folder);
// loadFrom the program's own folder, once: later calls return the first success.
Result<const Library*> load();

// "0.12.0" and its labels, as the loaded library reports them.
std::string versionText(const Library& library);

}  // namespace kov::platform::webview_c
