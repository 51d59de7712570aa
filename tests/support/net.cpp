#include "support/net.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <deque>
#include <stdexcept>
#include <thread>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/text.hpp"

namespace kov::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

HttpResult httpRequest(unsigned short port, http::verb method, const std::string& target, const std::string& body,
                       const std::map<std::string, std::string>& headers) {
  asio::io_context ioc;
  beast::tcp_stream stream(ioc);
  stream.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  stream.expires_after(std::chrono::seconds(30));
  http::request<http::string_body> req{method, target, 11};
  req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  // set() replaces a field of the same name, so a caller's Host overrides the one above.
  for (auto& [k, v] : headers) req.set(k, v);
  req.body() = body;
  // Derives Content-Length from the body, so it has to follow the assignment of the body.
  req.prepare_payload();
  http::write(stream, req);
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // 64u << 20 is 67,108,864 bytes; a longer body makes the read throw.
  parser.body_limit(64u << 20);
  // An answer to HEAD may announce a Content-Length but carries no body; without the skip the read
  // would wait for bytes that never come.
  parser.skip(method == http::verb::head);
  http::read(stream, buffer, parser);
  auto res = parser.release();
  HttpResult out;
  out.status = static_cast<int>(res.result_int());
  for (auto& f : res) {
    // A field that occurs twice, such as Set-Cookie, keeps only its last value here.
    out.headers[text::asciiLowered(f.name_string())] = std::string(f.value());
  }
  out.body = res.body();
  beast::error_code ec;
  // The peer may already have closed, so the error is dropped and the answer still returned.
  stream.socket().shutdown(tcp::socket::shutdown_both, ec);
  return out;
}

std::string rawExchange(unsigned short port, const std::string& bytes) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  asio::write(s, asio::buffer(bytes));
  std::string out;
  // The limit applies to each recv, not to the exchange: a server that sends something every
  // second keeps the loop going.
  timeval tv{2, 0};
  ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char buf[4096];
  for (;;) {
    ssize_t n = ::recv(s.native_handle(), buf, sizeof buf, 0);
    // Zero is an orderly close, a negative value the timeout or an error; the caller gets the
    // bytes so far in either case.
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

bool waitForPort(unsigned short port, std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    asio::io_context ioc;
    // Each attempt takes a new socket, since one whose connect failed is not reliably reusable.
    tcp::socket s(ioc);
    beast::error_code ec;
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    if (!ec) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

namespace {
// Clamped at 0 because poll() takes a negative timeout as waiting forever.
int msLeft(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}
}  // namespace

RawPage::RawPage(unsigned short port, const std::string& target, const std::string& origin) {
  asio::io_context ioc;
  tcp::socket s(ioc);
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // Takes the descriptor away from asio, whose socket would otherwise close it at the end of this
  // constructor.
  fd_ = s.release();
  const std::string host = "127.0.0.1:" + std::to_string(port);
  if (!sendBytes("GET " + target + " HTTP/1.1\r\nHost: " + host + (origin.empty() ? "" : "\r\nOrigin: " + origin) +
                 "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n"))
    throw std::runtime_error("raw page: the upgrade request was not taken");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t end;
  // Asks for one byte more than is held, so fill() returns after any new data and the search runs
  // again: with 40 bytes held it asks for 41.
  while ((end = in_.find("\r\n\r\n")) == std::string::npos)
    if (!fill(in_.size() + 1, deadline).empty()) throw std::runtime_error("raw page: no answer to the upgrade: " + in_);
  if (!in_.starts_with("HTTP/1.1 101")) throw std::runtime_error("raw page: " + in_.substr(0, end));
  // Drops the head and its blank line; bytes beyond them already belong to the first frame.
  in_.erase(0, end + 4);
}

RawPage::~RawPage() { close(); }

void RawPage::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close, such as the destructor's after an explicit one, do nothing.
  fd_ = -1;
}

void RawPage::send(unsigned first, const std::string& payload) {
  std::string out{static_cast<char>(first)};
  if (payload.size() < 126) {
    // The high bit marks the frame as masked: a 5-byte payload gives 0x85.
    out += static_cast<char>(0x80 | payload.size());
  } else {
    out += static_cast<char>(0x80 | 127);
    // Most significant byte first: a length of 300 becomes six zero bytes, then 01 2C.
    for (int i = 7; i >= 0; --i) out += static_cast<char>(payload.size() >> (8 * i) & 0xFF);
  }
  const char mask[4] = {1, 2, 3, 4};
  out.append(mask, 4);
  // The key repeats every four bytes: 'A' (0x41) at index 0 goes out as 0x40.
  for (std::size_t i = 0; i < payload.size(); ++i) out += static_cast<char>(payload[i] ^ mask[i % 4]);
  if (!sendBytes(out)) throw std::runtime_error("raw page: a frame was not taken");
}

bool RawPage::sendBytes(std::string_view bytes, std::chrono::milliseconds timeout) {
  while (!bytes.empty()) {
    pollfd p{fd_, POLLOUT, 0};
    // The full timeout starts again after each partial send, so a slow reader that keeps taking
    // bytes does not fail the call.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return false;
    // MSG_DONTWAIT keeps a full socket buffer from blocking past the timeout; MSG_NOSIGNAL turns a
    // closed peer into an error instead of a SIGPIPE that would end the test.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return false;
    if (n > 0) bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string RawPage::fill(std::size_t n, std::chrono::steady_clock::time_point deadline) {
  char buf[64 * 1024];
  // May take in more than n bytes, and keeps what came before a failure, so a later call carries
  // on from there.
  while (in_.size() < n) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, msLeft(deadline)) <= 0) return "timeout";
    const ssize_t got = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
    if (got == 0) return "end";
    if (got < 0 && errno == ECONNRESET) return "reset";
    if (got < 0 && errno != EAGAIN && errno != EINTR) return "error";
    if (got > 0) in_.append(buf, static_cast<std::size_t>(got));
  }
  return "";
}

std::string RawPage::read(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Nothing leaves in_ until the whole frame is there, so a read that times out halfway can be
  // repeated and parses the same header again.
  if (std::string why = fill(2, deadline); !why.empty()) return why;
  const unsigned b1 = static_cast<unsigned char>(in_[1]);
  if (b1 & 0x80) return "masked";
  // at is the offset of the payload, n its length. For the header 81 7E 01 2C, n starts as 126,
  // two length bytes follow, and the result is at = 4 and n = 300.
  std::size_t at = 2, n = b1 & 0x7F;
  if (n >= 126) {
    at += n == 126 ? 2 : 8;
    if (std::string why = fill(at, deadline); !why.empty()) return why;
    n = 0;
    for (std::size_t i = 2; i < at; ++i) n = n << 8 | static_cast<unsigned char>(in_[i]);
  }
  if (std::string why = fill(at + n, deadline); !why.empty()) return why;
  // Only the opcode's four bits are kept: 0x81 with "hello" gives "1:hello", and so does 0x01,
  // where FIN is not set.
  std::string frame = std::to_string(static_cast<unsigned char>(in_[0]) & 0x0F) + ":" + in_.substr(at, n);
  in_.erase(0, at + n);
  return frame;
}

struct WsClient::Impl {
  asio::io_context ioc;
  // Built on ioc, so it must be declared after it.
  websocket::stream<beast::tcp_stream> ws{ioc};
  beast::flat_buffer buffer;
  std::deque<std::string> received;
  bool reading = false;
  bool failed = false;

  // One read stays pending across calls, so a read that times out loses nothing.
  void startRead() {
    // Beast allows one outstanding read on a stream; after a failure no further read is started.
    if (reading || failed) return;
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (ec) {
        failed = true;
        return;
      }
      received.push_back(beast::buffers_to_string(buffer.data()));
      // Without this the next message would be appended to the one just queued.
      buffer.consume(buffer.size());
      startRead();
    });
  }
};

WsClient::WsClient(unsigned short port, const std::string& path, const std::string& origin) : impl_(std::make_unique<Impl>()) {
  auto& ws = impl_->ws;
  beast::get_lowest_layer(ws).connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  // The decorator edits the upgrade request, so it must be set before the handshake.
  ws.set_option(websocket::stream_base::decorator([origin](websocket::request_type& req) {
    if (!origin.empty()) req.set(http::field::origin, origin);
  }));
  ws.handshake("127.0.0.1:" + std::to_string(port), path);
}

WsClient::~WsClient() { close(); }

void WsClient::send(const std::string& text, bool binary) {
  // The stream remembers this setting, so it is set anew for each message.
  impl_->ws.binary(binary);
  impl_->ws.write(asio::buffer(text));
}

std::optional<std::string> WsClient::read(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  impl_->startRead();
  // Messages queued before a failure are still handed out, one for each call, before the caller
  // sees none.
  while (impl_->received.empty() && !impl_->failed) {
    auto now = std::chrono::steady_clock::now();
    if (now >= end) break;
    // A context that ran out of work stays stopped, and run_one_for() would return at once without
    // this.
    impl_->ioc.restart();
    impl_->ioc.run_one_for(end - now);
  }
  if (impl_->received.empty()) return std::nullopt;
  std::string m = std::move(impl_->received.front());
  impl_->received.pop_front();
  return m;
}

bool WsClient::drainUntilClosed(std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (!impl_->failed && std::chrono::steady_clock::now() < end) {
    // Short slices let the loop check both the failure and the deadline; the call can overrun its
    // timeout by up to about 200 ms.
    read(std::chrono::milliseconds(200));
    impl_->received.clear();
  }
  return impl_->failed;
}

void WsClient::close() {
  beast::error_code ec;
  // Ends the TCP connection without a WebSocket close frame. Errors are ignored, so closing again
  // from the destructor is harmless.
  beast::get_lowest_layer(impl_->ws).socket().shutdown(tcp::socket::shutdown_both, ec);
  beast::get_lowest_layer(impl_->ws).socket().close(ec);
}

}  // namespace kov::test
