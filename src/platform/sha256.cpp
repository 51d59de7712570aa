/*
 * Writes bytes as hexadecimal text, high half first, so 0x0A becomes "0a"; finishHex formats its
 * digest with it.
 */
#include "platform/sha256.hpp"

namespace kov::platform {

std::string hexDigits(const unsigned char* bytes, std::size_t length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (std::size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0xF];
  }
  return out;
}

}  // namespace kov::platform
