// The bytes a page sends after the WebSocket handshake, into the frame reader: fed whole and in
// chunks of a size the input chooses, the reader must come to the same frames and the same
// fault, and everything it passes on must keep the limits (a message within the maximum, a text
// message in UTF-8, a control frame of at most 125 bytes).
#include <vector>

#include "base/text.hpp"
#include "fuzz_target.hpp"
#include "net/ws_frames.hpp"

namespace {

using namespace kov;
using net::ws::FrameReader;
using net::ws::Opcode;

constexpr std::size_t kMax = 4096;

}  // namespace

KOV_FUZZ_TARGET(ws_frames) {
  if (size == 0) return 0;
  const std::size_t chunk = std::size_t{data[0]} % 17 + 1;
  const std::string_view bytes = fuzz::asText(data + 1, size - 1);

  FrameReader whole(kMax);
  std::vector<FrameReader::Frame> all;
  const FrameReader::Fault fault = whole.feed(bytes, all);

  FrameReader pieces(kMax);
  std::vector<FrameReader::Frame> got;
  FrameReader::Fault pieceFault = FrameReader::Fault::None;
  for (std::size_t at = 0; at < bytes.size() && pieceFault == FrameReader::Fault::None; at += chunk)
    pieceFault = pieces.feed(bytes.substr(at, chunk), got);

  fuzz::check(pieceFault == fault, "a different fault when the bytes come in pieces");
  fuzz::check(got.size() == all.size(), "different frames when the bytes come in pieces");
  for (std::size_t i = 0; i < all.size() && i < got.size(); ++i)
    fuzz::check(got[i].op == all[i].op && got[i].payload == all[i].payload, "a frame changed by the pieces");
  for (const FrameReader::Frame& f : all) {
    switch (f.op) {
      case Opcode::Text: fuzz::check(text::isUtf8(f.payload), "a text message that is not UTF-8"); [[fallthrough]];
      case Opcode::Binary: fuzz::check(f.payload.size() <= kMax, "a message over the limit"); break;
      case Opcode::Close:
      case Opcode::Ping:
      case Opcode::Pong: fuzz::check(f.payload.size() <= 125, "a control frame over 125 bytes"); break;
      default: fuzz::check(false, "a continuation passed on as a frame");
    }
  }
  return 0;
}
