// The bytes a page sends after the WebSocket handshake, into a real page session over a loopback
// connection: the page's stream reads them (written in pieces of a size the input chooses, then
// the page's half of the connection closed), routes what it may, and answers. Whatever the
// bytes, the session must end, leave the hub, and have sent only whole, unmasked, final frames
// of the kinds a server sends, text in UTF-8, with at most one close frame, last, whose code is
// one an endpoint may send.
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "base/text.hpp"
#include "core/hub.hpp"
#include "core/ws_session.hpp"
#include "fuzz_target.hpp"

namespace {

using namespace kov;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct Rig {
  asio::io_context ioc{1};
  core::Hub hub;
  tcp::acceptor acceptor{ioc, {asio::ip::address_v4::loopback(), 0}};
  net::UpgradeRoute route = core::wsUpgradeRoute(hub);
  Rig() { (void)fuzz::scratch(); }  // the log goes nowhere
};

bool mayBeSent(unsigned code) {
  return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

// Checks the frames the session sent, as a browser would read them.
void checkFrames(std::string_view out) {
  bool closed = false;
  while (!out.empty()) {
    fuzz::check(!closed, "a frame after the close frame");
    fuzz::check(out.size() >= 2, "a cut frame head");
    const unsigned b0 = static_cast<unsigned char>(out[0]), b1 = static_cast<unsigned char>(out[1]);
    fuzz::check((b0 & 0xF0) == 0x80, "a frame that is not final, or with a reserved bit");
    fuzz::check((b1 & 0x80) == 0, "a masked frame from the server");
    std::size_t at = 2, n = b1 & 0x7F;
    if (n >= 126) {
      const std::size_t bytes = n == 126 ? 2 : 8;
      fuzz::check(out.size() >= 2 + bytes, "a cut frame head");
      n = 0;
      for (std::size_t i = 0; i < bytes; ++i) n = n << 8 | static_cast<unsigned char>(out[2 + i]);
      at += bytes;
    }
    fuzz::check(out.size() - at >= n, "a cut frame");
    const std::string_view payload = out.substr(at, n);
    switch (b0 & 0x0F) {
      case 1: fuzz::check(text::isUtf8(payload), "a text frame that is not UTF-8"); break;
      case 9:
      case 10: fuzz::check(n <= 125, "a control frame over 125 bytes"); break;
      case 8:
        fuzz::check(n != 1 && n <= 125, "a close frame of one byte, or over 125");
        if (n >= 2)
          fuzz::check(mayBeSent(static_cast<unsigned char>(payload[0]) << 8 | static_cast<unsigned char>(payload[1])),
                      "a close code no endpoint may send");
        closed = true;
        break;
      default: fuzz::fail("a frame of a kind the server never sends");
    }
    out.remove_prefix(at + n);
  }
}

}  // namespace

KOV_FUZZ_TARGET(page_session) {
  if (size == 0) return 0;
  static Rig rig;
  const std::size_t chunk = std::size_t{data[0]} % 17 + 1;
  const std::string input(fuzz::asText(data + 1, size - 1));

  tcp::socket page(rig.ioc);
  page.connect(rig.acceptor.local_endpoint());
  tcp::socket server = rig.acceptor.accept();
  net::Request req{net::http::verb::get, "/ws", 11};
  req.set(net::http::field::host, "127.0.0.1");
  req.set(net::http::field::upgrade, "websocket");
  req.set(net::http::field::connection, "Upgrade");
  req.set(net::http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  req.set(net::http::field::sec_websocket_version, "13");
  fuzz::check(!rig.route.check(req), "an upgrade refused");
  rig.route.accept(boost::beast::tcp_stream(std::move(server)), std::move(req));

  // The page: reads the handshake's answer, then writes the input piece by piece and closes its
  // half, while it reads everything the session sends until the session closes.
  std::string head, out;
  bool ended = false;
  std::size_t written = 0;
  std::function<void()> writeNext = [&] {
    if (written >= input.size()) {
      boost::system::error_code ignored;
      page.shutdown(tcp::socket::shutdown_send, ignored);
      return;
    }
    const std::size_t n = std::min(chunk, input.size() - written);
    asio::async_write(page, asio::buffer(input.data() + written, n), [&, n](boost::system::error_code ec, std::size_t) {
      written = ec ? input.size() : written + n;
      writeNext();
    });
  };
  char buffer[4096];
  std::function<void()> readNext = [&] {
    page.async_read_some(asio::buffer(buffer), [&](boost::system::error_code ec, std::size_t n) {
      out.append(buffer, n);
      if (ec) {
        ended = true;
        return;
      }
      readNext();
    });
  };
  asio::async_read_until(page, asio::dynamic_buffer(head), "\r\n\r\n", [&](boost::system::error_code ec, std::size_t n) {
    fuzz::check(!ec && head.starts_with("HTTP/1.1 101"), "the handshake failed");
    out = head.substr(n);
    writeNext();
    readNext();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The session ends once the page has closed its half: its connection, and its place in the hub.
  while (!(ended && rig.hub.clientCount() == 0) && std::chrono::steady_clock::now() < deadline) {
    rig.ioc.restart();
    rig.ioc.run_for(std::chrono::milliseconds(20));
  }
  fuzz::check(ended, "the session did not end after the page closed its half");
  fuzz::check(rig.hub.clientCount() == 0, "a page still in the hub after its connection ended");
  checkFrames(out);
  return 0;
}
