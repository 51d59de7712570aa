#pragma once
// The transport under a page's WebSocket stream: Beast's TCP stream, with two things of its own.
//
// - Close codes. Beast answers a page's close frame with the page's own code, and takes any
//   code above 4999 for a valid one; no endpoint may send such a code. The frames we write are
//   followed from their heads, and a close frame carrying a code we may not send goes out with
//   1002 (protocol error) instead, the answer to a page that broke the protocol.
// - The end of the connection once the close frames are sent: our side is shut down, and what
//   the page still sends is read and dropped until it closes its own (or the stream's closing
//   time-out ends it), so that the page reads our close frame rather than a reset. Beast's own
//   teardown stops after one read, and closing with the page's bytes unread sends a reset.
#include <array>
#include <boost/asio/compose.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket/teardown.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kov::core {

// Whether an endpoint may put `code` in a close frame (1000-1003, 1007-1011, 3000-4999).
bool maySendCloseCode(unsigned code);

// Follows the frames of our side of a connection as they are written, to find a close code we
// may not send. Each write offers the rest of one frame at least (Beast writes a frame whole,
// and after a partial write offers what is left of it); the heads are read when first offered.
class CloseCodeGuard {
 public:
  // The frames start here: what went before was the handshake's answer.
  void start() {
    next_ = pos_;
    started_ = true;
  }
  // Reads the heads of the frames that start within `offered`, the bytes about to be written
  // from the current position; true when they hold a byte of a code to replace.
  template <class Buffers>
  bool offer(const Buffers& offered) {
    const std::size_t size = boost::beast::buffer_bytes(offered);
    if (!started_) return false;
    for (std::optional<std::uint64_t> at; (at = nextFrame()) && *at < size;) {
      boost::beast::buffers_suffix<Buffers> rest(offered);
      rest.consume(static_cast<std::size_t>(*at));
      std::array<unsigned char, 14> head{};
      frameAt(static_cast<std::size_t>(*at), std::span(head.data(), boost::asio::buffer_copy(boost::asio::buffer(head), rest)));
    }
    return rewrites(size);
  }
  // Replaces those bytes in `offered` (a copy of the offered bytes) with those of 1002.
  void rewrite(std::string& offered) const;
  // `n` bytes went out.
  void wrote(std::size_t n) { pos_ += n; }

 private:
  // `head` holds the offered bytes from `at` (where a frame starts) on, up to 14 of them: the
  // head of a server's frame and, for a close frame, its code.
  void frameAt(std::size_t at, std::span<const unsigned char> head);
  // Where the next frame starts, from the current position; none once the frames are lost.
  std::optional<std::uint64_t> nextFrame() const;
  bool rewrites(std::size_t size) const;

  std::uint64_t pos_ = 0;   // bytes written
  std::uint64_t next_ = 0;  // where the next frame's head starts
  std::optional<std::uint64_t> code_;  // where a code we may not send starts
  bool started_ = false;
  bool lost_ = false;  // a head not offered whole: we stop following (and rewrite nothing more)
};

class PageStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;

  explicit PageStream(boost::asio::ip::tcp::socket&& socket) : next_(std::move(socket)) {}

  executor_type get_executor() noexcept { return next_.get_executor(); }
  next_layer_type& next_layer() noexcept { return next_; }
  const next_layer_type& next_layer() const noexcept { return next_; }
  // Once the handshake is done: what follows is frames.
  void startFrames() { guard_.start(); }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return next_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::beast::error_code, std::size_t)>(
        WriteSome<Buffers>{*this, buffers}, token, next_);
  }

 private:
  template <class Buffers>
  struct WriteSome {
    PageStream& stream;
    Buffers buffers;
    bool started = false;
    template <class Self>
    void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t n = 0) {
      if (started) {
        stream.guard_.wrote(n);
        return self.complete(ec, n);
      }
      started = true;
      if (!stream.look(buffers)) return stream.next_.async_write_some(buffers, std::move(self));
      stream.next_.async_write_some(boost::asio::buffer(stream.rewritten_), std::move(self));
    }
  };

  // True when the bytes to write are in rewritten_ instead, with the close code replaced.
  template <class Buffers>
  bool look(const Buffers& buffers) {
    if (!guard_.offer(buffers)) return false;
    rewritten_ = boost::beast::buffers_to_string(buffers);
    guard_.rewrite(rewritten_);
    return true;
  }

  next_layer_type next_;
  CloseCodeGuard guard_;
  std::string rewritten_;  // the bytes of a write with its close code replaced
};

// Our side's teardown: shut our side down, then read until the page's end of stream or an error.
struct PageDrain {
  boost::beast::tcp_stream& stream;
  std::unique_ptr<char[]> buffer{new char[4096]};
  bool started = false;
  template <class Self>
  void operator()(Self& self, boost::beast::error_code ec = {}, std::size_t = 0) {
    if (!started) {
      started = true;
      stream.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_send, ec);
    } else if (ec) {
      boost::beast::error_code ignored;
      stream.socket().close(ignored);
      return self.complete(ec == boost::asio::error::eof ? boost::beast::error_code{} : ec);
    }
    stream.socket().async_read_some(boost::asio::buffer(buffer.get(), 4096), std::move(self));
  }
};
template <class Handler>
void async_teardown(boost::beast::role_type, PageStream& stream, Handler&& handler) {
  boost::asio::async_compose<Handler, void(boost::beast::error_code)>(PageDrain{stream.next_layer()}, handler,
                                                                      stream.next_layer().socket());
}

}  // namespace kov::core
