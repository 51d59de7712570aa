/*
 * Follows written frames by their offset in the stream: each head gives the payload length and so
 * where the next head starts, while the offset of a forbidden close code is kept so its bytes can
 * be overwritten.
 */
#include "core/page_stream.hpp"

namespace kov::core {

bool maySendCloseCode(unsigned code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

void CloseCodeGuard::frameAt(std::size_t at, std::span<const unsigned char> head) {
  if (head.size() < 2) {
    lost_ = true;
    return;
  }
  const unsigned length = head[1] & 0x7F;
  std::size_t headBytes = 2 + (length == 126 ? 2 : length == 127 ? 8 : 0) + ((head[1] & 0x80) != 0 ? 4 : 0);
  if (head.size() < headBytes) {
    lost_ = true;
    return;
  }
  std::uint64_t payload = length;
  if (length >= 126) {
    payload = 0;
    // Big-endian: after a length of 126, bytes 0x01 0x00 give 256.
    for (std::size_t i = 2; i < (length == 126 ? 4u : 10u); ++i) payload = payload << 8 | head[i];
  }
  const std::uint64_t start = pos_ + at;
  // A close frame may have an empty payload, and then there is no code to check.
  if ((head[0] & 0x0F) == 0x8 && payload >= 2) {
    if (head.size() < headBytes + 2) {
      lost_ = true;
      return;
    }
    if (!maySendCloseCode(static_cast<unsigned>(head[headBytes]) << 8 | head[headBytes + 1])) code_ = start + headBytes;
  }
  next_ = start + headBytes + payload;
}

std::optional<std::uint64_t> CloseCodeGuard::nextFrame() const {
  if (lost_ || next_ < pos_) return std::nullopt;
  return next_ - pos_;
}

// code_ stays set after a partial write: with the code at 10 and pos_ at 11, its second byte still
// overlaps.
bool CloseCodeGuard::rewrites(std::size_t size) const { return code_ && *code_ + 2 > pos_ && *code_ < pos_ + size; }

void CloseCodeGuard::rewrite(std::string& offered) const {
  if (!code_) return;
  // 1002 is 0x03EA, high byte first.
  const char protocolError[2] = {0x03, static_cast<char>(0xEA)};
  for (std::uint64_t i = 0; i < 2; ++i) {
    const std::uint64_t at = *code_ + i;
    if (at >= pos_ && at - pos_ < offered.size()) offered[static_cast<std::size_t>(at - pos_)] = protocolError[i];
  }
}

}  // namespace kov::core
