#include <windows.h>

#include <cstdio>
#include <string>

#include "base/win32.hpp"
#include "platform/message_box.hpp"
#include "platform/process.hpp"

namespace kov::platform {

namespace {

using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);

constexpr UINT kWarningWithOk = 0x30;  // MB_OK | MB_ICONEXCLAMATION

// Resolved by name on the first call rather than when the program loads.
MessageBoxWFn messageBoxW() {
  static MessageBoxWFn fn = [] {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    return user32 != nullptr ? reinterpret_cast<MessageBoxWFn>(reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")))
                             : nullptr;
  }();
  return fn;
}

}  // namespace

// `headless`: the driver asked for no windows (--headless); the text on standard error is then
// all there is, as on Linux without a display.
void showAlreadyRunning(bool headless) {
  {
    ConsoleOutput console;
    std::string text = std::string(kAlreadyRunningCaption) + "\n" + std::string(kAlreadyRunningText) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
  if (headless) return;
  MessageBoxWFn box = messageBoxW();
  if (box == nullptr) return;
  Result<std::wstring> caption = win32::wide(kAlreadyRunningCaption);
  Result<std::wstring> body = win32::wide(kAlreadyRunningText);
  box(nullptr, body->c_str(), caption->c_str(), kWarningWithOk);
}

}  // namespace kov::platform
