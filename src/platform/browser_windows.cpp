// The shell's "open" verb: the driver's default browser for a web address.
#include <windows.h>

#include "base/win32.hpp"
#include "platform/browser.hpp"
#include "platform/system_procedure.hpp"

namespace kov::platform::detail {

Result<void> startBrowser(const std::string& url) {
  using ShellExecuteFn = HINSTANCE(WINAPI*)(HWND, LPCWSTR, LPCWSTR, LPCWSTR, LPCWSTR, INT);
  static const auto shellExecute = systemProcedure<ShellExecuteFn>(L"shell32.dll", "ShellExecuteW");
  if (shellExecute == nullptr) return Error{"browser: cannot open " + url + ": shell32.dll has no ShellExecuteW"};
  Result<std::wstring> wide = kov::win32::wide(url);
  if (!wide.ok()) return Error{"browser: cannot open " + url + ": " + wide.error().text};
  // Success is any value above 32; the others are error codes of their own.
  const auto result = reinterpret_cast<INT_PTR>(shellExecute(nullptr, L"open", wide->c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (result <= 32) return Error{"browser: cannot open " + url + ": " + kov::win32::lastErrorText()};
  return {};
}

}  // namespace kov::platform::detail
