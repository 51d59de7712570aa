#pragma once
// Text helpers that every folder shares. Letter case is ASCII only and never depends on the
// locale: the names compared here (headers, schemes, JSON members, file extensions) are ASCII.
#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::text {

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
constexpr char asciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string asciiLowered(std::string_view s);
std::string asciiUppered(std::string_view s);
// Equal regardless of ASCII letter case.
bool equalsIgnoreCase(std::string_view a, std::string_view b);
bool startsWithIgnoreCase(std::string_view s, std::string_view prefix);

// Without leading and trailing white space (space, \t, \n, \v, \f, \r).
std::string_view trim(std::string_view s);

// With its first letter in lower case: error texts of libraries read as ours ("connection refused").
std::string lowerFirst(std::string s);

// Decodes the UTF-8 sequence that starts at s[i] (i < s.size()): its length, with its code point
// in `cp`, or 0 when the bytes there are no valid sequence (a stray continuation byte, a
// sequence cut short, an overlong form, a surrogate, a value past U+10FFFF).
constexpr std::size_t decodeUtf8(std::string_view s, std::size_t i, char32_t& cp) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned c0 = byte(0);
  std::size_t n;
  char32_t min;
  if (c0 < 0x80) {
    cp = c0;
    return 1;
  } else if (c0 >= 0xC2 && c0 <= 0xDF) {
    n = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    n = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    n = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - i < n) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((byte(k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Whether the bytes are UTF-8 throughout.
constexpr bool isUtf8(std::string_view s) {
  char32_t cp = 0;
  for (std::size_t i = 0; i < s.size();) {
    const std::size_t n = decodeUtf8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// UTF-16 for the wide calls of Windows. Bytes that are not UTF-8 are an error, and so is a zero
// byte: the system would end the text there.
Result<std::u16string> toUtf16(std::string_view s);
// Back to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string fromUtf16(std::u16string_view s);

}  // namespace kov::text
