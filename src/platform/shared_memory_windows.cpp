// Windows named file mappings: OpenFileMappingW read-only, MapViewOfFile, UnmapViewOfFile and
// CloseHandle. A mapping never changes its size, and the object lives as long as any process
// holds a handle to it: a game that starts again finds this very block under its name.
#include <windows.h>


#include "base/win32.hpp"
#include "platform/block_copy.hpp"
#include "platform/shared_memory.hpp"

namespace kov::platform {

namespace {

using OpenFileMappingWFn = HANDLE(WINAPI*)(DWORD, BOOL, LPCWSTR);

constexpr DWORD kFileMapRead = 4;  // FILE_MAP_READ

// Resolved by name on the first call rather than when the program loads.
OpenFileMappingWFn openFileMappingW() {
  static OpenFileMappingWFn fn = [] {
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    return kernel32 != nullptr
               ? reinterpret_cast<OpenFileMappingWFn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "OpenFileMappingW")))
               : nullptr;
  }();
  return fn;
}

}  // namespace

bool copyFromMapping(void* dst, const void* src, std::size_t n) {
  copyBlock(dst, src, n);
  return true;
}

struct SharedMemory::Impl {
  HANDLE handle = nullptr;
  const unsigned char* view = nullptr;
  std::size_t size = 0;  // the view's size, in whole pages
  ~Impl() {
    if (view != nullptr) UnmapViewOfFile(view);
    if (handle != nullptr) CloseHandle(handle);
  }
};

SharedMemory::SharedMemory(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
SharedMemory::~SharedMemory() = default;

std::unique_ptr<SharedMemory> SharedMemory::open(const std::string& name, std::size_t length, OpenError& error) {
  Result<std::wstring> wideName = win32::wide(name);
  if (!wideName.ok()) {
    error = {Failure::InvalidName, wideName.error().text};
    return nullptr;
  }
  OpenFileMappingWFn openMapping = openFileMappingW();
  if (openMapping == nullptr) {
    error = {Failure::Open, "OpenFileMappingW: " + win32::lastErrorText()};
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->handle = openMapping(kFileMapRead, FALSE, wideName->c_str());
  if (impl->handle == nullptr) {
    const DWORD code = GetLastError();
    error = {code == ERROR_ACCESS_DENIED ? Failure::Refused : Failure::Open, win32::errorText(code)};
    return nullptr;
  }
  void* view = MapViewOfFile(impl->handle, kFileMapRead, 0, 0, length);
  if (view == nullptr) {
    // A mapping shorter than `length` cannot be viewed at that length: view all of it, so that
    // reading it tells how short it is.
    const DWORD first = GetLastError();
    view = MapViewOfFile(impl->handle, kFileMapRead, 0, 0, 0);
    if (view == nullptr) {
      error = {Failure::Map, win32::errorText(first)};
      return nullptr;
    }
  }
  impl->view = static_cast<const unsigned char*>(view);
  MEMORY_BASIC_INFORMATION info{};
  if (VirtualQuery(view, &info, sizeof info) == 0) {
    error = {Failure::Map, "VirtualQuery: " + win32::lastErrorText()};
    return nullptr;
  }
  impl->size = info.RegionSize;
  return std::unique_ptr<SharedMemory>(new SharedMemory(std::move(impl)));
}

const unsigned char* SharedMemory::view() const { return impl_->view; }

Result<std::size_t> SharedMemory::size() const { return impl_->size; }

bool SharedMemory::copyOut(void* dst, std::size_t offset, std::size_t n) const {
  if (offset > impl_->size || n > impl_->size - offset) return false;
  return copyFromMapping(static_cast<unsigned char*>(dst) + offset, impl_->view + offset, n);
}

SharedMemory::Naming SharedMemory::naming() const { return Naming::This; }

std::string_view refusedReason() {
  return "the game runs with higher rights than KOV Driver Control: start both the same way";
}

std::string sharedMemoryPlace(const std::string& name) { return name; }

bool sharedMemoryExists(const std::string& name) {
  Result<std::wstring> wideName = win32::wide(name);
  OpenFileMappingWFn openMapping = openFileMappingW();
  if (!wideName.ok() || openMapping == nullptr) return false;
  HANDLE handle = openMapping(kFileMapRead, FALSE, wideName->c_str());
  if (handle == nullptr) return GetLastError() == ERROR_ACCESS_DENIED;
  CloseHandle(handle);
  return true;
}

}  // namespace kov::platform
