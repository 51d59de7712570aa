// The window toolkit, loaded once for the whole process; how it is loaded is each platform's own.
#include "platform/toolkit.hpp"

#include <atomic>
#include <mutex>

namespace kov::platform::toolkit {

namespace {

std::once_flag loadOnceFlag;
Result<void> loadResult;
std::atomic<bool> loadTried{false};
std::atomic<Toolkit*> instance{nullptr};

}  // namespace

const char* gdkBackendChoice(const DisplayEnvironment& env) {
  auto set = [](const char* value) { return value != nullptr && *value != '\0'; };
  if (set(env.gdkBackend) || !set(env.xDisplay)) return nullptr;
  return "x11";
}

Result<void> load() {
  std::call_once(loadOnceFlag, [] {
    Result<Toolkit*> toolkit = openPlatformToolkit();
    if (!toolkit) {
      loadResult = toolkit.error();
    } else {
      instance.store(*toolkit, std::memory_order_release);
    }
    loadTried.store(true, std::memory_order_release);
  });
  return loadResult;
}

std::string loadError() {
  if (!loadTried.load(std::memory_order_acquire) || loadResult.ok()) return {};
  return loadResult.error().text;
}

Toolkit* loaded() { return instance.load(std::memory_order_acquire); }

LoadFailure moduleLoadFailure(std::string_view dlopenError) {
  // "libwebkit2gtk-4.1.so.0: cannot open shared object file: No such file or directory"; a
  // symbol or version the installed library lacks is the module's own need, not a missing web view.
  if (dlopenError.find("cannot open shared object file") == std::string_view::npos) return LoadFailure::Module;
  for (std::string_view library : {"libwebkit2gtk-", "libjavascriptcoregtk-", "libgtk-3.", "libgdk-3."}) {
    const std::size_t at = dlopenError.find(library);
    if (at != std::string_view::npos && at < dlopenError.find("cannot open shared object file"))
      return LoadFailure::NoWebViewRuntime;
  }
  return LoadFailure::Module;
}

}  // namespace kov::platform::toolkit
