/*
 * Converts text for the wide calls by way of the shared UTF-8 and UTF-16 helpers, and turns system
 * error codes into one-line texts.
 */
#include <windows.h>

#include "base/text.hpp"
#include "base/win32.hpp"

namespace kov::win32 {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "wide text on Windows is UTF-16");

Result<std::wstring> wide(std::string_view s) {
  Result<std::u16string> u = text::toUtf16(s);
  if (!u.ok()) return u.error();
  return std::wstring(reinterpret_cast<const wchar_t*>(u->data()), u->size());
}

std::string narrow(std::wstring_view s) {
  return text::fromUtf16(std::u16string_view(reinterpret_cast<const char16_t*>(s.data()), s.size()));
}

std::string errorText(unsigned long code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system stores a pointer of its own in `buffer`, hence the cast of its
  // address and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed.
  const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                 reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message = n != 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' || message.back() == L' ' ||
                              message.back() == L'.'))
    message.pop_back();
  // Keeps the result from ever being empty, which callers use as their sign of failure.
  if (message.empty()) return "system error " + std::to_string(code);
  return narrow(message);
}

std::string lastErrorText() { return errorText(GetLastError()); }

}  // namespace kov::win32
