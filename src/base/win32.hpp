#pragma once
// Helpers of the Windows backends alone: wide text for the system's "W" calls and the system's
// error texts. Included only by files built for Windows.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::win32 {

// UTF-8 to the UTF-16 of the wide calls; bytes that are not UTF-8, or a zero byte, are an error.
Result<std::wstring> wide(std::string_view s);
std::string narrow(std::wstring_view s);
// The system's text for an error code of GetLastError, without its closing full stop and line
// end: "The system cannot find the file specified" (code 2).
std::string errorText(unsigned long code);
// errorText of GetLastError().
std::string lastErrorText();

}  // namespace kov::win32
