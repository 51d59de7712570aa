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

}  // namespace kov::platform::toolkit
