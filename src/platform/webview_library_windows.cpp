// Loading libwebview.dll from the program's own folder and resolving its functions by name.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/process.hpp"
#include "platform/webview_library.hpp"
#include "base/win32.hpp"

namespace kov::platform::webview_c {

namespace {

constexpr std::string_view kPrefix = "web view";

template <class Fn>
bool resolve(HMODULE module, const char* name, Fn& slot) {
  slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
  return slot != nullptr;
}

// Each failure after the load releases the module before returning, so a caller that gets an error
// holds no reference to it. On success the reference is kept, because the returned pointers lead
// into the module.
Result<Library> open(const std::wstring& folder) {
  // The folder has to be absolute: LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR, used below, requires a fully
  // qualified path.
  const std::filesystem::path path = std::filesystem::path(folder) / kLibraryFile;
  const std::string shown = kov::win32::narrow(path.wstring());
  std::error_code ec;
  // With an error code given, exists does not throw; a path that cannot be examined gives false
  // and is reported as missing too. whatIsMissing in webview_windows.cpp searches the error for "
  // is missing from " and "cannot load ", so rewording either changes what the user is told to
  // install.
  if (!std::filesystem::exists(path, ec))
    return wrapError(kPrefix, std::string(kLibraryFile) + " is missing from " + kov::win32::narrow(folder));
  // Its own folder first, so that what it loads in turn (its WebView2 loader) is looked for there.
  HMODULE module = LoadLibraryExW(path.wstring().c_str(), nullptr,
                                  LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    // Read at once, since building the message could make calls that overwrite the thread's last
    // error.
    const DWORD err = GetLastError();
    // The file is there, so a failure to load is nearly always a library it needs in turn.
    return wrapError(kPrefix, "cannot load " + shown + " (is the Microsoft Visual C++ Redistributable installed?): " +
                                  kov::win32::errorText(err));
  }

  Library lib;
  struct Entry {
    const char* name;
    bool ok;
  };
  // Building the table fills lib as a side effect: every name is looked up first, then the loop
  // reports the first one not found.
  const Entry entries[] = {
      {"webview_create", resolve(module, "webview_create", lib.create)},
      {"webview_destroy", resolve(module, "webview_destroy", lib.destroy)},
      {"webview_run", resolve(module, "webview_run", lib.run)},
      {"webview_terminate", resolve(module, "webview_terminate", lib.terminate)},
      {"webview_dispatch", resolve(module, "webview_dispatch", lib.dispatch)},
      {"webview_get_window", resolve(module, "webview_get_window", lib.get_window)},
      {"webview_get_native_handle", resolve(module, "webview_get_native_handle", lib.get_native_handle)},
      {"webview_set_title", resolve(module, "webview_set_title", lib.set_title)},
      {"webview_set_size", resolve(module, "webview_set_size", lib.set_size)},
      {"webview_navigate", resolve(module, "webview_navigate", lib.navigate)},
      {"webview_set_html", resolve(module, "webview_set_html", lib.set_html)},
      {"webview_init", resolve(module, "webview_init", lib.init)},
      {"webview_eval", resolve(module, "webview_eval", lib.eval)},
      {"webview_bind", resolve(module, "webview_bind", lib.bind)},
      {"webview_unbind", resolve(module, "webview_unbind", lib.unbind)},
      {"webview_return", resolve(module, "webview_return", lib.return_)},
      {"webview_version", resolve(module, "webview_version", lib.version)},
  };
  for (const Entry& e : entries) {
    if (!e.ok) {
      FreeLibrary(module);
      return wrapError(kPrefix, std::string(kLibraryFile) + " has no function " + e.name);
    }
  }
  // Callable only after the loop above has shown that every pointer is set.
  const webview_version_info_t* info = lib.version();
  // The patch number is not compared: 0.12.0 and 0.12.7 pass, while 0.13.0 and 1.12.0 are refused.
  if (info == nullptr || info->version.major != kMajor || info->version.minor != kMinor) {
    // info points to the library's own data, so the text is copied out before FreeLibrary can
    // unmap it.
    const std::string found = info != nullptr ? versionText(lib) : std::string("unknown");
    FreeLibrary(module);
    return wrapError(kPrefix, std::string(kLibraryFile) + " is version " + found + ", not " + std::to_string(kMajor) +
                                  "." + std::to_string(kMinor));
  }
  return lib;  // the module stays loaded for the life of the process
}

// Held through the whole load, so threads that call load() together wait for one attempt instead
// of loading twice.
std::mutex loadMutex;
// Null until a load succeeds; then never replaced or deleted, so callers may keep the pointer.
const Library* loadedLibrary = nullptr;

}  // namespace

Result<Library> loadFrom(const std::string& folder) {
  Result<std::wstring> wide = kov::win32::wide(folder);
  if (!wide) return wrapError(kPrefix, "folder " + folder + ": " + wide.error().text);
  return open(*wide);
}

Result<const Library*> load() {
  std::lock_guard lock(loadMutex);
  if (loadedLibrary != nullptr) return loadedLibrary;
  Result<Library> lib = loadFrom(executableDir());
  // A failure is not remembered: the next call tries again.
  if (!lib) return lib.error();
  loadedLibrary = new Library(*lib);
  return loadedLibrary;
}

// Joins the three fields as they stand: "0.12.0", "-beta" and "+x1" give "0.12.0-beta+x1". The
// result is empty when the version function is unresolved or returns null.
std::string versionText(const Library& library) {
  const webview_version_info_t* info = library.version != nullptr ? library.version() : nullptr;
  if (info == nullptr) return {};
  // The fields are fixed-size arrays, terminated within their size by a well-behaved library.
  auto field = [](const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); };
  return field(info->version_number, sizeof info->version_number) + field(info->pre_release, sizeof info->pre_release) +
         field(info->build_metadata, sizeof info->build_metadata);
}

}  // namespace kov::platform::webview_c
