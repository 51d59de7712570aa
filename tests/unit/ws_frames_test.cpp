// The WebSocket frames of a page's connection: the heads we send, and the reader of what a page
// sends, whole or byte by byte, with every frame a page may not send refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/ws_frames.hpp"

namespace kov {
namespace {

using net::ws::FrameReader;
using net::ws::Opcode;
using Fault = FrameReader::Fault;

// A frame as a page sends it: masked, unless `masked` is false; `first` is the first byte
// (FIN, reserved bits, opcode) and `length7` forces the length's form (126, 127) when given.
std::string clientFrame(unsigned first, const std::string& payload, bool masked = true, int length7 = -1) {
  // The bytes go out in wire order: first byte, length with the mask bit, extended length if there
  // is one, mask key, payload. The result can be joined to other frames or cut anywhere.
  std::string out(1, static_cast<char>(first));
  const std::size_t n = payload.size();
  // Unless forced, the form is the shortest that holds the length: 5 stays 5, 300 becomes 126 and
  // 70000 becomes 127. Forcing it changes only how the length is written, so a test can put 5
  // bytes behind a 16-bit length.
  const int form = length7 >= 0 ? length7 : n < 126 ? static_cast<int>(n) : n <= 0xFFFF ? 126 : 127;
  out += static_cast<char>((masked ? 0x80 : 0) | form);
  if (form == 126) {
    // Extended lengths are big-endian: 300 is written as 0x01, 0x2C.
    out += static_cast<char>(n >> 8);
    out += static_cast<char>(n & 0xFF);
  } else if (form == 127) {
    // The cast to 64 bits keeps the shift by 56 defined where size_t has only 32 bits.
    for (int i = 7; i >= 0; --i) out += static_cast<char>((static_cast<std::uint64_t>(n) >> (8 * i)) & 0xFF);
  }
  // A fixed key gives the same stream on each run. The index into it starts again at 0 for each
  // frame, as the protocol requires.
  const unsigned char mask[4] = {0x37, 0xFA, 0x21, 0x3D};
  if (masked) out.append(reinterpret_cast<const char*>(mask), 4);
  for (std::size_t i = 0; i < n; ++i)
    out += masked ? static_cast<char>(static_cast<unsigned char>(payload[i]) ^ mask[i % 4]) : payload[i];
  return out;
}

// Flattens frames to "opcode:payload|", so one string comparison covers their number, order,
// opcodes and contents; a ping "hi" gives "9:hi|".
std::string frames(const std::vector<FrameReader::Frame>& got) {
  std::string out;
  for (const auto& f : got) out += std::to_string(static_cast<int>(f.op)) + ":" + f.payload + "|";
  return out;
}

// The cases sit on both sides of each change of form: 125 and 126, then 65535 and 65536.
TEST(WsFrames, HeadsTakeTheShortestLengthForm) {
  struct Case {
    std::size_t payload;
    std::vector<unsigned char> head;
  } cases[] = {
      {0, {0x81, 0}},
      {125, {0x81, 125}},
      {126, {0x81, 126, 0, 126}},
      {65535, {0x81, 126, 0xFF, 0xFF}},
      {65536, {0x81, 127, 0, 0, 0, 0, 0, 1, 0, 0}},
      {8u << 20, {0x81, 127, 0, 0, 0, 0, 0, 0x80, 0, 0}},
  };
  for (const Case& c : cases) {
    net::ws::FrameHead head = net::ws::frameHead(Opcode::Text, c.payload);
    // Only the first head.size bytes are compared, since the head's length varies: 2, 4 or 10
    // bytes here.
    EXPECT_EQ(std::vector<unsigned char>(head.bytes.begin(), head.bytes.begin() + head.size), c.head) << c.payload;
  }
  EXPECT_EQ(net::ws::frameHead(Opcode::Close, 2).bytes[0], 0x88);
  // The close code is two bytes, high byte first: 0x03F1 is 3 * 256 + 241 = 1009.
  EXPECT_EQ(net::ws::closePayload(1009), std::string("\x03\xF1"));
}

TEST(WsFrames, ReaderPutsMessagesTogetherWhateverTheChunks) {
  // Longer than 65535, so this payload also takes the 64-bit length through the reader.
  const std::string big(70000, 'b');
  // 0x01 begins a text without the final bit, 0x00 continues it and 0x80 ends it. The close
  // payload is written as two literals because the b of "bye" would otherwise be read as part of
  // the hex escape.
  const std::string stream = clientFrame(0x01, R"({"type":)") +  // a text message begun...
                             clientFrame(0x89, "are you there") +  // ...a ping in between...
                             clientFrame(0x00, R"("overlay_gap",)") + clientFrame(0x80, R"("data":1})") +
                             clientFrame(0x82, std::string("\0\xff", 2)) + clientFrame(0x81, big) +
                             clientFrame(0x81, "") + clientFrame(0x8A, "") + clientFrame(0x88, "\x03\xE9" "bye");
  // The ping comes first, although the text began before it: a control frame is handed out when
  // complete, a message only with its last fragment. The joined text keeps the opcode of its first
  // frame, 1.
  const std::string expected = "9:are you there|1:{\"type\":\"overlay_gap\",\"data\":1}|2:" + std::string("\0\xff", 2) +
                               "|1:" + big + "|1:|10:|8:\x03\xE9" "bye|";
  // Chunks of one byte cut each head, length and mask key apart, 3 shifts the cuts against the
  // frames' bounds, and 4096 splits the big payload.
  for (std::size_t chunk : {stream.size(), std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
    FrameReader reader(100000);
    std::vector<FrameReader::Frame> got;
    for (std::size_t at = 0; at < stream.size(); at += chunk)
      ASSERT_EQ(reader.feed(std::string_view(stream).substr(at, chunk), got), Fault::None) << chunk;
    EXPECT_EQ(frames(got), expected) << "chunks of " << chunk;
  }
}

TEST(WsFrames, ReaderRefusesWhatAPageMayNotSendAndTakesNothingAfter) {
  const std::string text = "hello";
  // The bytes behind the less plain cases: 0x03ED is close code 1005, reserved for local use; C0
  // AF is an overlong form of "/"; C3 opens a two-byte character that 0x28 cannot finish, which
  // shows only once the fragments are read as one text.
  struct Case {
    const char* what;
    std::string bytes;
    Fault fault;
  } cases[] = {
      {"unmasked", clientFrame(0x81, text, false), Fault::Protocol},
      {"a reserved bit", clientFrame(0xC1, text), Fault::Protocol},
      {"a reserved opcode", clientFrame(0x83, text), Fault::Protocol},
      {"a split control frame", clientFrame(0x09, text), Fault::Protocol},
      {"a long control frame", clientFrame(0x89, std::string(126, 'p')), Fault::Protocol},
      {"a continuation first", clientFrame(0x80, text), Fault::Protocol},
      {"a new message inside one", clientFrame(0x01, text) + clientFrame(0x81, text), Fault::Protocol},
      {"a short length in the 16-bit form", clientFrame(0x81, text, true, 126), Fault::Protocol},
      {"a short length in the 64-bit form", clientFrame(0x81, std::string(300, 'x'), true, 127), Fault::Protocol},
      {"a close frame of one byte", clientFrame(0x88, "\x03"), Fault::Protocol},
      {"a close code no endpoint sends", clientFrame(0x88, "\x03\xED"), Fault::Protocol},
      {"a close reason not UTF-8", clientFrame(0x88, "\x03\xE8\xC0\xAF"), Fault::BadText},
      {"a text not UTF-8", clientFrame(0x81, "caf\xC3"), Fault::BadText},
      {"a text not UTF-8 across frames", clientFrame(0x01, "caf\xC3") + clientFrame(0x80, "\x28"), Fault::BadText},
      {"a frame over the limit", clientFrame(0x81, std::string(65, 'x')), Fault::TooBig},
      {"frames over the limit together", clientFrame(0x02, std::string(40, 'x')) + clientFrame(0x80, std::string(25, 'x')),
       Fault::TooBig},
  };
  for (const Case& c : cases) {
    // With a limit of 64, the control frame of 126 bytes and the 300 bytes in the 64-bit form are
    // also too big. Both expect Protocol, so the rules on a frame's form must be checked before
    // its size.
    FrameReader reader(64);
    std::vector<FrameReader::Frame> got;
    EXPECT_EQ(reader.feed(c.bytes, got), c.fault) << c.what;
    // A fault is final: even a valid frame gets the same fault again and adds nothing to the
    // output.
    EXPECT_EQ(reader.feed(clientFrame(0x81, text), got), c.fault) << c.what;
    EXPECT_EQ(frames(got), "") << c.what;
  }
  // The limit is the message's, not the frame's: a message of exactly the limit passes.
  FrameReader reader(64);
  std::vector<FrameReader::Frame> got;
  EXPECT_EQ(reader.feed(clientFrame(0x01, std::string(40, 'x')) + clientFrame(0x80, std::string(24, 'x')), got),
            Fault::None);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].payload.size(), 64u);
  // The limit is known from a frame's head: a page that announces too much is refused at once.
  FrameReader early(64);
  // Six bytes are just the head: two for opcode and length, four for the mask key. No payload byte
  // has arrived when the 65 is refused.
  EXPECT_EQ(early.feed(clientFrame(0x81, std::string(65, 'x')).substr(0, 6), got), Fault::TooBig);
  EXPECT_EQ(FrameReader::closeCode(Fault::TooBig), 1009);
  EXPECT_EQ(FrameReader::closeCode(Fault::BadText), 1007);
  EXPECT_EQ(FrameReader::closeCode(Fault::Protocol), 1002);
}

}  // namespace
}  // namespace kov
