// Loading the GTK window toolkit module from the bytes built into the program.
#include "platform/toolkit.hpp"

#include <dlfcn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/files.hpp"

namespace kov::platform {
// The built module (empty when the program was built without the toolkit); generated at build time.
std::string_view guiModuleImage();
}  // namespace kov::platform

namespace kov::platform::toolkit {

namespace {

constexpr std::string_view kPrefix = "windows: cannot load the window toolkit";

Error fail(std::string_view step, std::string_view cause) {
  return wrapError(kPrefix, std::string(step) + ": " + std::string(cause));
}

}  // namespace

Result<Toolkit*> loadImage(std::string_view image) {
  if (image.empty()) return wrapError(kPrefix, "this program was built without it");

  // The descriptor stays open for the life of the process: the loader has mapped the file, and
  // tools that read a stack (the sanitizers) find the module's symbols through this path.
  const int fd = ::memfd_create("kov-gui", MFD_CLOEXEC);
  if (fd < 0) return fail("memfd_create", std::strerror(errno));
  if (!files::writeAll(fd, image)) {
    const int err = errno;
    ::close(fd);
    return fail("write", std::strerror(err));
  }

  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  // Local: the toolkit's symbols must not bind the rest of the program's.
  void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = ::dlerror();
    ::close(fd);
    return wrapError(kPrefix, why != nullptr ? why : "dlopen failed");
  }
  auto entry = reinterpret_cast<EntryPoint>(::dlsym(module, kEntryPoint));
  Toolkit* toolkit = entry != nullptr ? entry() : nullptr;
  if (toolkit == nullptr) {
    ::dlclose(module);
    ::close(fd);
    return fail("module", "no toolkit entry point");
  }
  return toolkit;
}

Result<Toolkit*> openPlatformToolkit() {
  // GTK reads the variable once, when it opens its display.
  if (const char* backend = gdkBackendChoice({std::getenv("GDK_BACKEND"), std::getenv("DISPLAY"),
                                              std::getenv("WAYLAND_DISPLAY")}))
    ::setenv("GDK_BACKEND", backend, 1);
  return loadImage(guiModuleImage());
}

// GTK ships with the desktop: when it cannot be loaded there is nothing to point the driver to
// beyond the log line.
void explainLoadFailure(std::string_view) {}

LoadFailure loadFailure() {
  const std::string error = loadError();
  return error.empty() ? LoadFailure::None : moduleLoadFailure(error);
}

void warnAside(std::string_view) {}

}  // namespace kov::platform::toolkit

namespace kov::platform::screen {

bool displayConfigured() {
  const char* x = std::getenv("DISPLAY");
  const char* w = std::getenv("WAYLAND_DISPLAY");
  return (x != nullptr && *x != '\0') || (w != nullptr && *w != '\0');
}

}  // namespace kov::platform::screen
