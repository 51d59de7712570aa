// The window procedures of the overlay window, resolved by name on their first call.
#include <windows.h>

#include "platform/layered_window.hpp"
#include "platform/system_procedure.hpp"

namespace kov::platform::layered {

namespace {

// Each procedure is looked up once, when first called, and kept.
#define KOV_PROC(dll, name, type) \
  static const auto fn = systemProcedure<type>(dll, name)

// Holds no data of its own: each method keeps its procedure in a local static, which C++
// initialises once even when threads race. A failed lookup is kept as well, as null, and is not
// tried again.
class SystemCalls final : public WindowCalls {
 public:
  int getSystemMetrics(int index) override {
    KOV_PROC(L"user32.dll", "GetSystemMetrics", int(WINAPI*)(int));
    // With the procedure missing, primaryScreen answers a screen of 0 by 0.
    return fn != nullptr ? fn(index) : 0;
  }
  void* getStockObject(int index) override {
    KOV_PROC(L"gdi32.dll", "GetStockObject", HGDIOBJ(WINAPI*)(int));
    // Null makes makeBlackKeyed leave the class background as it was.
    return fn != nullptr ? fn(index) : nullptr;
  }
  void setClassLongPtr(Hwnd hwnd, int index, std::intptr_t value) override {
    KOV_PROC(L"user32.dll", "SetClassLongPtrW", ULONG_PTR(WINAPI*)(HWND, int, LONG_PTR));
    if (fn != nullptr) fn(static_cast<HWND>(hwnd), index, value);
  }
  void invalidateWholeWindow(Hwnd hwnd, bool erase) override {
    KOV_PROC(L"user32.dll", "InvalidateRect", BOOL(WINAPI*)(HWND, const RECT*, BOOL));
    // A null rectangle means the whole client area.
    if (fn != nullptr) fn(static_cast<HWND>(hwnd), nullptr, erase ? TRUE : FALSE);
  }
  void updateWindow(Hwnd hwnd) override {
    KOV_PROC(L"user32.dll", "UpdateWindow", BOOL(WINAPI*)(HWND));
    if (fn != nullptr) fn(static_cast<HWND>(hwnd));
  }
  std::intptr_t getWindowLongPtr(Hwnd hwnd, int index) override {
    KOV_PROC(L"user32.dll", "GetWindowLongPtrW", LONG_PTR(WINAPI*)(HWND, int));
    // Windows also answers 0 when the call fails, so a caller cannot tell that from a style with
    // no bits set.
    return fn != nullptr ? fn(static_cast<HWND>(hwnd), index) : 0;
  }
  void setWindowLongPtr(Hwnd hwnd, int index, std::intptr_t value) override {
    KOV_PROC(L"user32.dll", "SetWindowLongPtrW", LONG_PTR(WINAPI*)(HWND, int, LONG_PTR));
    // The call returns the previous value, which is dropped here; the callers read the old style
    // first.
    if (fn != nullptr) fn(static_cast<HWND>(hwnd), index, value);
  }
  void setLayeredWindowAttributes(Hwnd hwnd, std::uint32_t colorKey, unsigned char alpha,
                                  std::uint32_t flags) override {
    KOV_PROC(L"user32.dll", "SetLayeredWindowAttributes", BOOL(WINAPI*)(HWND, COLORREF, BYTE, DWORD));
    // A COLORREF is laid out as 0x00BBGGRR, so any key other than black must be given in that byte
    // order.
    if (fn != nullptr) fn(static_cast<HWND>(hwnd), colorKey, alpha, flags);
  }
  void setWindowPos(Hwnd hwnd, std::intptr_t insertAfter, int x, int y, int width, int height,
                    unsigned flags) override {
    KOV_PROC(L"user32.dll", "SetWindowPos", BOOL(WINAPI*)(HWND, HWND, int, int, int, int, UINT));
    // The interface carries insertAfter as a number to stay free of Windows types; here -1 becomes
    // the special handle HWND_TOPMOST.
    if (fn != nullptr) fn(static_cast<HWND>(hwnd), reinterpret_cast<HWND>(insertAfter), x, y, width, height, flags);
  }
  void releaseCursorClip() override {
    KOV_PROC(L"user32.dll", "ClipCursor", BOOL(WINAPI*)(const RECT*));
    if (fn != nullptr) fn(nullptr);
  }
  void showCursor(bool show) override {
    KOV_PROC(L"user32.dll", "ShowCursor", int(WINAPI*)(BOOL));
    // Windows keeps a counter rather than a switch: true adds one, false takes one away, and the
    // cursor shows while the count is 0 or more.
    if (fn != nullptr) fn(show ? TRUE : FALSE);
  }
  void bringWindowToTop(Hwnd hwnd) override {
    KOV_PROC(L"user32.dll", "BringWindowToTop", BOOL(WINAPI*)(HWND));
    if (fn != nullptr) fn(static_cast<HWND>(hwnd));
  }
  void setForegroundWindow(Hwnd hwnd) override {
    KOV_PROC(L"user32.dll", "SetForegroundWindow", BOOL(WINAPI*)(HWND));
    // Windows may refuse the foreground to a process that does not hold it; that answer is
    // dropped.
    if (fn != nullptr) fn(static_cast<HWND>(hwnd));
  }
  void showWindow(Hwnd hwnd, int command) override {
    KOV_PROC(L"user32.dll", "ShowWindow", BOOL(WINAPI*)(HWND, int));
    // The result tells whether the window was visible before, not whether the call worked, so it
    // is of no use as an error check.
    if (fn != nullptr) fn(static_cast<HWND>(hwnd), command);
  }
};

#undef KOV_PROC

}  // namespace

// Built on the first call and kept until the program ends, so the reference may be stored.
WindowCalls& systemCalls() {
  static SystemCalls calls;
  return calls;
}

}  // namespace kov::platform::layered
