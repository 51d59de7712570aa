#pragma once
// WebSocket frames on a server's side of the connection, once the handshake is done: the head of
// a frame we send (unmasked, whole), and a reader that turns what a client sends (masked frames,
// a message possibly split into several, control frames in between) into whole messages and
// control frames. No extension is ever agreed, so the reserved bits must stay clear.
//
// The reader refuses, and the connection is then over: a frame a client may not send (unmasked,
// a reserved bit or opcode, a control frame split or longer than 125 bytes, a continuation with
// no message begun, a new message before the last one ended, a length not in its shortest form,
// a close frame of one byte or with a code no endpoint may send), a message longer than the
// limit (known from the frame's head, before its payload arrives), and a text message or close
// reason that is not UTF-8.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kov::net::ws {

enum class Opcode : std::uint8_t { Continuation = 0, Text = 1, Binary = 2, Close = 8, Ping = 9, Pong = 10 };

// The close codes we send.
inline constexpr std::uint16_t kCloseNormal = 1000;
inline constexpr std::uint16_t kCloseProtocolError = 1002;
inline constexpr std::uint16_t kCloseBadText = 1007;
inline constexpr std::uint16_t kCloseTooBig = 1009;

struct FrameHead {
  std::array<unsigned char, 10> bytes{};
  std::size_t size = 0;
};
// The head of a final, unmasked frame of `payload` bytes.
FrameHead frameHead(Opcode op, std::size_t payload);

// A close frame's payload: the code, big-endian, and no reason.
std::string closePayload(std::uint16_t code);

class FrameReader {
 public:
  enum class Fault { None, Protocol, TooBig, BadText };
  // A whole message (Text or Binary), or a control frame (Close, Ping, Pong) with its payload.
  struct Frame {
    Opcode op;
    std::string payload;
  };

  explicit FrameReader(std::size_t maxMessage) : max_(maxMessage) {}

  // Takes the next bytes from the client. Every message and control frame they complete is
  // appended to `out` in order. Once a fault is returned the reader takes nothing more and keeps
  // returning it.
  Fault feed(std::string_view bytes, std::vector<Frame>& out);

  // The close code that goes with a fault.
  static std::uint16_t closeCode(Fault fault);

 private:
  Fault startFrame();
  Fault endFrame(std::vector<Frame>& out);

  const std::size_t max_;
  Fault fault_ = Fault::None;
  // The head of the frame being read, while it is incomplete.
  std::array<unsigned char, 14> head_{};
  std::size_t headHave_ = 0;
  bool inPayload_ = false;
  // The frame whose payload is arriving.
  Opcode op_ = Opcode::Continuation;
  bool fin_ = false;
  std::uint64_t remaining_ = 0;
  std::array<unsigned char, 4> mask_{};
  std::size_t maskAt_ = 0;
  // The message put together across frames, and the control frame being read.
  bool inMessage_ = false;
  Opcode messageOp_ = Opcode::Text;
  std::string message_;
  std::string control_;
};

}  // namespace kov::net::ws
