// Controllers on Windows: Raw Input on a message-only window of our own, with RIDEV_INPUTSINK so
// reports arrive while the game has the focus and holds its wheel exclusively, and
// RIDEV_DEVNOTIFY so devices that come and go are followed (WM_INPUT_DEVICE_CHANGE). Every HID
// collection but keyboards, mice and the like is registered, vendor-defined pages included, since
// many wheel bases put their buttons there. A report is read as the buttons it holds down; its
// values (axes, pedals, hats) are never looked at.
#include <windows.h>
// After windows.h; mingw-w64's HID headers declare C functions without saying so.
extern "C" {
#include <hidsdi.h>
#include <hidpi.h>
}

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/win32.hpp"
#include "platform/controller.hpp"

namespace kov::platform::controller {

namespace {

constexpr USHORT kGenericDesktop = 0x01;
constexpr USHORT kButtonPage = 0x09;

// Collections that are not controllers: pointers, mice, keyboards, keypads, system controls, and
// the consumer and digitizer pages (media keys, pens).
bool isController(USHORT page, USHORT usage) {
  if (page == kGenericDesktop) return usage == 0x04 || usage == 0x05 || usage == 0x08;  // joystick, pad, multi-axis
  return page != 0x0C && page != 0x0D && page != 0x07;
}

struct HidDevice {
  Device device;
  std::vector<BYTE> preparsed;
  std::vector<std::uint32_t> held;  // ascending
};

std::wstring deviceName(HANDLE h) {
  UINT size = 0;
  GetRawInputDeviceInfoW(h, RIDI_DEVICENAME, nullptr, &size);
  std::wstring name(size, L'\0');
  if (size == 0 || GetRawInputDeviceInfoW(h, RIDI_DEVICENAME, name.data(), &size) == static_cast<UINT>(-1)) return {};
  name.resize(wcsnlen(name.c_str(), name.size()));
  return name;
}

// The product's own name, from the device itself; opened with no access, which even a device
// another program holds exclusively allows.
std::string productName(const std::wstring& path) {
  HANDLE f = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  wchar_t buf[127] = {};
  const bool ok = HidD_GetProductString(f, buf, sizeof buf) != FALSE;
  CloseHandle(f);
  return ok ? win32::narrow(buf) : std::string();
}

std::string hex4(unsigned n) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%04X", n & 0xffffu);
  return buf;
}

}  // namespace

struct Watcher::Impl {
  std::function<void(const Event&)> events;
  std::function<void()> changed;
  std::thread thread;
  DWORD threadId = 0;
  HWND window = nullptr;
  mutable std::mutex mutex;  // guards devices for devices()
  std::map<HANDLE, HidDevice> hid;

  // Every controller connected now, and the collections registered for them.
  void enumerate() {
    UINT count = 0;
    GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST));
    std::vector<RAWINPUTDEVICELIST> list(count);
    if (count != 0 && GetRawInputDeviceList(list.data(), &count, sizeof(RAWINPUTDEVICELIST)) == static_cast<UINT>(-1))
      count = 0;
    list.resize(count);
    std::map<HANDLE, HidDevice> found;
    std::set<std::pair<USHORT, USHORT>> collections;
    for (const RAWINPUTDEVICELIST& d : list) {
      if (d.dwType != RIM_TYPEHID) continue;
      RID_DEVICE_INFO info{};
      info.cbSize = sizeof info;
      UINT size = sizeof info;
      if (GetRawInputDeviceInfoW(d.hDevice, RIDI_DEVICEINFO, &info, &size) == static_cast<UINT>(-1)) continue;
      if (!isController(info.hid.usUsagePage, info.hid.usUsage)) continue;
      collections.insert({info.hid.usUsagePage, info.hid.usUsage});
      HidDevice h;
      const std::wstring path = deviceName(d.hDevice);
      h.device.node = win32::narrow(path);
      h.device.id.vendor = static_cast<std::uint16_t>(info.hid.dwVendorId);
      h.device.id.product = static_cast<std::uint16_t>(info.hid.dwProductId);
      h.device.id.name = productName(path);
      if (h.device.id.name.empty())
        h.device.id.name = "HID device " + hex4(info.hid.dwVendorId) + ":" + hex4(info.hid.dwProductId);
      UINT bytes = 0;
      GetRawInputDeviceInfoW(d.hDevice, RIDI_PREPARSEDDATA, nullptr, &bytes);
      h.preparsed.resize(bytes);
      if (bytes == 0 || GetRawInputDeviceInfoW(d.hDevice, RIDI_PREPARSEDDATA, h.preparsed.data(), &bytes) == static_cast<UINT>(-1)) {
        h.device.problem = "cannot be read: Windows gave no description of its reports";
      } else {
        h.device.readable = true;
      }
      if (auto old = hid.find(d.hDevice); old != hid.end()) h.held = old->second.held;
      found.emplace(d.hDevice, std::move(h));
    }
    for (auto& [handle, old] : hid)
      if (found.count(handle) == 0 && !old.held.empty()) events({Event::Kind::Gone, old.device.node, old.device.id, 0});
    std::vector<RAWINPUTDEVICE> wanted;
    for (const auto& [page, usage] : collections)
      wanted.push_back({page, usage, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window});
    if (!wanted.empty()) RegisterRawInputDevices(wanted.data(), static_cast<UINT>(wanted.size()), sizeof(RAWINPUTDEVICE));
    {
      std::lock_guard lock(mutex);
      hid = std::move(found);
    }
    if (changed) changed();
  }

  // The buttons a report holds down, on every usage page its device has buttons on.
  static std::vector<std::uint32_t> heldIn(const HidDevice& h, const RAWHID& report) {
    auto preparsed = reinterpret_cast<PHIDP_PREPARSED_DATA>(const_cast<BYTE*>(h.preparsed.data()));
    HIDP_CAPS caps{};
    if (HidP_GetCaps(preparsed, &caps) != HIDP_STATUS_SUCCESS) return {};
    USHORT count = caps.NumberInputButtonCaps;
    std::vector<HIDP_BUTTON_CAPS> buttonCaps(count);
    if (count == 0 || HidP_GetButtonCaps(HidP_Input, buttonCaps.data(), &count, preparsed) != HIDP_STATUS_SUCCESS) return {};
    std::set<USAGE> pages;
    for (USHORT i = 0; i < count; ++i) pages.insert(buttonCaps[i].UsagePage);
    std::set<std::uint32_t> held;
    const ULONG most = HidP_MaxUsageListLength(HidP_Input, 0, preparsed);
    for (DWORD r = 0; r < report.dwCount; ++r) {
      auto data = reinterpret_cast<PCHAR>(const_cast<BYTE*>(report.bRawData + r * report.dwSizeHid));
      for (USAGE page : pages) {
        std::vector<USAGE> usages(most);
        ULONG n = most;
        if (HidP_GetUsages(HidP_Input, page, 0, usages.data(), &n, preparsed, data, report.dwSizeHid) != HIDP_STATUS_SUCCESS)
          continue;
        for (ULONG i = 0; i < n; ++i) held.insert(static_cast<std::uint32_t>(page) << 16 | usages[i]);
      }
    }
    return {held.begin(), held.end()};
  }

  void onInput(HRAWINPUT input) {
    UINT size = 0;
    GetRawInputData(input, RID_INPUT, nullptr, &size, sizeof(RAWINPUTHEADER));
    std::vector<BYTE> buf(size);
    if (size == 0 || GetRawInputData(input, RID_INPUT, buf.data(), &size, sizeof(RAWINPUTHEADER)) != size) return;
    const auto* raw = reinterpret_cast<const RAWINPUT*>(buf.data());
    if (raw->header.dwType != RIM_TYPEHID) return;
    auto it = hid.find(raw->header.hDevice);
    if (it == hid.end() || !it->second.device.readable) return;
    std::vector<std::uint32_t> now = heldIn(it->second, raw->data.hid);
    std::vector<Event> changes = buttonChanges(it->second.held, now, it->second.device.node, it->second.device.id);
    it->second.held = std::move(now);
    for (const Event& e : changes) events(e);
  }

  static LRESULT CALLBACK windowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<Impl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (msg == WM_INPUT) self->onInput(reinterpret_cast<HRAWINPUT>(lp));
      if (msg == WM_INPUT_DEVICE_CHANGE) self->enumerate();
    }
    return DefWindowProcW(hwnd, msg, wp, lp);
  }

  // The window's thread: set up, then the loop until stop posts WM_QUIT.
  void run(std::promise<void>* ready) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"KovControllerInput";
    RegisterClassExW(&wc);
    window = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
    if (window != nullptr) {
      SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      enumerate();
    }
    ready->set_value();
    if (window == nullptr) return;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    DestroyWindow(window);
    window = nullptr;
  }
};

Watcher::Watcher() : impl_(std::make_unique<Impl>()) {}
Watcher::~Watcher() { stop(); }

Result<void> Watcher::start(const Paths&, std::function<void(const Event&)> events, std::function<void()> changed) {
  stop();
  impl_->events = std::move(events);
  impl_->changed = std::move(changed);
  std::promise<void> ready;
  std::future<void> started = ready.get_future();
  impl_->thread = std::thread([impl = impl_.get(), &ready] {
    impl->threadId = GetCurrentThreadId();
    impl->run(&ready);
  });
  started.wait();
  if (impl_->window == nullptr) {
    impl_->thread.join();
    return Error{"controller: no window for raw input: " + win32::lastErrorText()};
  }
  return {};
}

void Watcher::stop() {
  if (!impl_->thread.joinable()) return;
  PostThreadMessageW(impl_->threadId, WM_QUIT, 0, 0);
  impl_->thread.join();
  std::lock_guard lock(impl_->mutex);
  impl_->hid.clear();
}

std::vector<Device> Watcher::devices() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<Device> out;
  for (const auto& [handle, h] : impl_->hid) out.push_back(h.device);
  return out;
}

std::string buttonName(std::uint32_t button) {
  const unsigned page = button >> 16;
  const unsigned usage = button & 0xffffu;
  if (page == kButtonPage) return "Button " + std::to_string(usage);
  return "Button " + std::to_string(usage) + " of page " + hex4(page);
}

}  // namespace kov::platform::controller
