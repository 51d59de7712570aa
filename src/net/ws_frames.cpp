/*
 * Writes the heads of unmasked frames and takes apart the masked frames a client sends. feed
 * accepts bytes cut at any point: it gathers a head, lets startFrame check it, unmasks the payload
 * as it comes and lets endFrame deliver what is complete. Its place in the stream is kept between
 * calls, with control frames in a buffer of their own because they may arrive between a message's
 * fragments. The first fault stops the reader for good, and closeCode gives the code to close
 * with.
 */
#include "net/ws_frames.hpp"

#include <algorithm>

#include "base/text.hpp"

namespace kov::net::ws {

namespace {

bool isControl(Opcode op) { return static_cast<std::uint8_t>(op) >= 8; }

// 3 to 7 and 11 to 15 are reserved by the protocol and refused.
bool knownOpcode(unsigned op) { return op <= 2 || (op >= 8 && op <= 10); }

// A client frame's head size, from its second byte: the extended length the 7-bit length
// announces, and the mask when the mask bit is set.
std::size_t headSize(unsigned char second) {
  // A second byte of 0xFE has the mask bit and length 126, so the head is 2 + 2 + 4 = 8 bytes;
  // 0x85 announces 5 payload bytes and a head of 6.
  const unsigned length7 = second & 0x7F;
  return 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0) + ((second & 0x80) ? 4 : 0);
}

// The codes a close frame may carry: those of RFC 6455 an endpoint may send, the registered
// ones after them, and the ranges for libraries and applications.
bool sendableCloseCode(std::uint16_t code) {
  if (code >= 3000 && code <= 4999) return true;
  // 1004, 1005 and 1006 are reserved and may not appear in a frame; 1015 is too, and the upper
  // limit keeps it out.
  return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

}  // namespace

FrameHead frameHead(Opcode op, std::size_t payload) {
  FrameHead head;
  // The top bit marks a final frame, so each message goes out unfragmented. A text frame of 300
  // bytes starts 0x81, 126, 0x01, 0x2C.
  head.bytes[0] = static_cast<unsigned char>(0x80 | static_cast<unsigned>(op));
  if (payload < 126) {
    head.bytes[1] = static_cast<unsigned char>(payload);
    head.size = 2;
  } else if (payload <= 0xFFFF) {
    head.bytes[1] = 126;
    head.bytes[2] = static_cast<unsigned char>(payload >> 8);
    head.bytes[3] = static_cast<unsigned char>(payload);
    head.size = 4;
  } else {
    head.bytes[1] = 127;
    // Widened first, since shifting a 32-bit size by 56 would be undefined.
    const auto length = static_cast<std::uint64_t>(payload);
    for (int i = 0; i < 8; ++i) head.bytes[2 + i] = static_cast<unsigned char>(length >> (56 - 8 * i));
    head.size = 10;
  }
  return head;
}

std::string closePayload(std::uint16_t code) {
  // High byte first: 1000 becomes 0x03 0xE8.
  return {static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)};
}

std::uint16_t FrameReader::closeCode(Fault fault) {
  switch (fault) {
    case Fault::TooBig: return kCloseTooBig;
    case Fault::BadText: return kCloseBadText;
    case Fault::Protocol: return kCloseProtocolError;
    case Fault::None: break;
  }
  return kCloseNormal;
}

FrameReader::Fault FrameReader::feed(std::string_view bytes, std::vector<Frame>& out) {
  // After a fault the remaining bytes are dropped, and later calls return the same fault.
  while (fault_ == Fault::None && !bytes.empty()) {
    if (!inPayload_) {
      // The head: two bytes, then as many more as they announce.
      const std::size_t need = headHave_ < 2 ? 2 : headSize(head_[1]);
      const std::size_t take = std::min(need - headHave_, bytes.size());
      std::copy_n(bytes.data(), take, head_.begin() + static_cast<std::ptrdiff_t>(headHave_));
      headHave_ += take;
      bytes.remove_prefix(take);
      // The size is known only once the second byte is in. Until then headSize still gives at
      // least 2, so a single byte loops back for more.
      if (headHave_ < headSize(head_[1])) continue;
      if ((fault_ = startFrame()) != Fault::None) break;
      // An empty frame has no payload byte to trigger its end below, so it ends here.
      if (remaining_ == 0) fault_ = endFrame(out);
      continue;
    }
    std::string& to = isControl(op_) ? control_ : message_;
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(remaining_, bytes.size()));
    const std::size_t at = to.size();
    to.append(bytes.data(), take);
    for (std::size_t i = 0; i < take; ++i) {
      // The mask position carries over between calls, so a payload split after 5 bytes goes on
      // with mask byte 1.
      to[at + i] = static_cast<char>(static_cast<unsigned char>(to[at + i]) ^ mask_[maskAt_]);
      maskAt_ = (maskAt_ + 1) & 3;
    }
    bytes.remove_prefix(take);
    remaining_ -= take;
    if (remaining_ == 0) fault_ = endFrame(out);
  }
  return fault_;
}

// The whole head is in head_: checks it and sets up the payload's reading.
FrameReader::Fault FrameReader::startFrame() {
  const unsigned opcode = head_[0] & 0x0F;
  fin_ = (head_[0] & 0x80) != 0;
  // Refuses reserved bits, unknown opcodes and unmasked frames.
  if ((head_[0] & 0x70) != 0 || !knownOpcode(opcode) || !(head_[1] & 0x80)) return Fault::Protocol;
  op_ = static_cast<Opcode>(opcode);
  const unsigned length7 = head_[1] & 0x7F;
  std::uint64_t length = length7;
  if (length7 == 126) {
    length = (std::uint64_t{head_[2]} << 8) | head_[3];
    // A length must use its shortest form: 100 written in the two-byte form is refused.
    if (length < 126) return Fault::Protocol;
  } else if (length7 == 127) {
    length = 0;
    for (std::size_t i = 0; i < 8; ++i) length = (length << 8) | head_[2 + i];
    if (length <= 0xFFFF || (length >> 63) != 0) return Fault::Protocol;
  }
  // The mask is the head's last four bytes, bytes 4 to 7 of an 8-byte head.
  std::copy_n(head_.begin() + static_cast<std::ptrdiff_t>(headSize(head_[1]) - 4), 4, mask_.begin());
  maskAt_ = 0;
  headHave_ = 0;
  if (isControl(op_)) {
    if (!fin_ || length > 125) return Fault::Protocol;
    control_.clear();
  } else if (op_ == Opcode::Continuation) {
    if (!inMessage_) return Fault::Protocol;
  } else {
    if (inMessage_) return Fault::Protocol;
    inMessage_ = true;
    messageOp_ = op_;
    message_.clear();
  }
  // Checked before any payload is stored, and by subtraction so that a huge length cannot
  // overflow: with a limit of 1000 and 600 held, a fragment of 500 is refused.
  if (!isControl(op_) && length > max_ - message_.size()) return Fault::TooBig;
  remaining_ = length;
  inPayload_ = true;
  return Fault::None;
}

// The frame's payload has arrived.
FrameReader::Fault FrameReader::endFrame(std::vector<Frame>& out) {
  inPayload_ = false;
  if (isControl(op_)) {
    // A close frame may be empty, but one with a payload needs the full two-byte code.
    if (op_ == Opcode::Close && !control_.empty()) {
      if (control_.size() < 2) return Fault::Protocol;
      const auto code = static_cast<std::uint16_t>((static_cast<unsigned char>(control_[0]) << 8) |
                                                   static_cast<unsigned char>(control_[1]));
      if (!sendableCloseCode(code)) return Fault::Protocol;
      if (!text::isUtf8(std::string_view(control_).substr(2))) return Fault::BadText;
    }
    out.push_back({op_, std::move(control_)});
    // A moved-from string has no specified content, so it is cleared before its next use.
    control_.clear();
    return Fault::None;
  }
  if (!fin_) return Fault::None;
  inMessage_ = false;
  // Checked on the whole message, since a fragment may end in the middle of a character.
  if (messageOp_ == Opcode::Text && !text::isUtf8(message_)) return Fault::BadText;
  out.push_back({messageOp_, std::move(message_)});
  message_.clear();
  return Fault::None;
}

}  // namespace kov::net::ws
