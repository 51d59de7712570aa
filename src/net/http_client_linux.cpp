// The HTTP client's transport on Linux: Beast over a TCP stream, or over OpenSSL for https.
#include "net/http_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <limits>
#include <vector>

#include "base/text.hpp"
#include "net/http_exchange.hpp"
#include "net/resolve.hpp"
#include "net/tls.hpp"

namespace kov::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string cause(const beast::error_code& ec) {
  return ec == beast::error::timeout ? "i/o timeout" : text::lowerFirst(ec.message());
}

// One exchange, its steps in protocol order. `Stream` is the plain or the TLS byte stream.
// It runs on a private io_context, so the handlers may refer to the session itself.
template <class Stream>
class ClientSession {
 public:
  ClientSession(asio::io_context& ioc, Stream& stream, const Url& url, OutgoingRequest req,
                const ClientRequest& request, const StreamHandlers& handlers,
                std::optional<Clock::time_point> deadline)
      : ioc_(ioc), stream_(stream), url_(url), req_(std::move(req)), request_(request), handlers_(handlers),
        deadline_(deadline), piece_(std::max<std::size_t>(request.bufferSize, 1)) {
    parser_.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser_.skip(req_.method() == http::verb::head);
  }

  Result<void> run() {
    asyncResolve(ioc_.get_executor(), url_.host, url_.port, stepDeadline(),
                 [this](beast::error_code ec, Endpoints endpoints) { on_resolve(ec, std::move(endpoints)); });
    ioc_.run();
    if (failure_) return *failure_;
    return {};
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  // Every step ends by the overall deadline and, when one is given, within the idle time.
  Clock::time_point stepDeadline() const {
    auto end = deadline_.value_or(Clock::time_point::max());
    if (request_.idleTimeout) end = std::min(end, Clock::now() + *request_.idleTimeout);
    return end;
  }
  void arm() { lowest().expires_at(stepDeadline()); }

  void on_resolve(beast::error_code ec, Endpoints endpoints) {
    if (ec) return fail(ec, "lookup " + url_.host);
    arm();
    lowest().async_connect(endpoints, [this](beast::error_code e, const tcp::endpoint&) { on_connect(e); });
  }

  void on_connect(beast::error_code ec) {
    if (ec) return fail(ec, "dial tcp " + joinHostPort(url_.host, url_.port));
    if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
      on_handshake({});
    } else {
      arm();
      stream_.async_handshake(asio::ssl::stream_base::client, [this](beast::error_code e) { on_handshake(e); });
    }
  }

  void on_handshake(beast::error_code ec) {
    if (ec) return fail(ec, "tls handshake");
    do_write();
  }

  void do_write() {
    arm();
    http::async_write(stream_, req_, [this](beast::error_code ec, std::size_t) { on_write(ec); });
  }

  void on_write(beast::error_code ec) {
    if (ec) return fail(ec, "write request");
    do_read_header();
  }

  void do_read_header() {
    arm();
    http::async_read_header(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) { on_read_header(ec); });
  }

  void on_read_header(beast::error_code ec) {
    if (ec == beast::error::timeout) return give(Error{"timeout awaiting response"});
    if (ec) return fail(ec, "read response");
    if (!proceed(handlers_.onHead(makeHead(parser_.get(), parser_.content_length()))) || parser_.is_done()) return;
    do_read_body();
  }

  void do_read_body() {
    parser_.get().body().data = piece_.data();
    parser_.get().body().size = piece_.size();
    arm();
    // Whatever has arrived is handed over, so a caller that wants only the start stops early.
    http::async_read_some(stream_, buffer_, parser_, [this](beast::error_code ec, std::size_t) { on_read_body(ec); });
  }

  void on_read_body(beast::error_code ec) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return fail(ec, "read body");
    const std::size_t got = piece_.size() - parser_.get().body().size;
    if (got > 0 && !proceed(handlers_.onData(std::string_view(piece_.data(), got)))) return;
    if (!parser_.is_done()) do_read_body();
  }

  // Hands a result of the caller's to the exchange: true when reading goes on.
  bool proceed(Result<StreamStep> step) {
    if (!step.ok()) give(step.error());
    return step.ok() && *step == StreamStep::Continue;
  }

  void fail(beast::error_code ec, std::string_view step) { give(Error{std::string(step) + ": " + cause(ec)}); }
  // Ends the exchange: nothing else is pending once a handler has not started another step.
  void give(Error error) { failure_ = std::move(error); }

  asio::io_context& ioc_;
  Stream& stream_;
  const Url& url_;
  OutgoingRequest req_;
  const ClientRequest& request_;
  const StreamHandlers& handlers_;
  const std::optional<Clock::time_point> deadline_;
  beast::flat_buffer buffer_;
  http::response_parser<http::buffer_body> parser_;
  std::vector<char> piece_;
  std::optional<Error> failure_;
};

// Opens the stream the address asks for (plain, or TLS verified against the system's roots and
// the host name) and runs one exchange over it.
Result<void> exchange(const ClientRequest& request, const StreamHandlers& handlers) {
  std::optional<Clock::time_point> deadline;
  if (request.timeout) deadline = Clock::now() + *request.timeout;
  auto url = parseUrl(request.url);
  if (!url.ok()) return url.error();
  auto req = makeRequest(*url, request);
  if (!req.ok()) return req.error();
  asio::io_context ioc;
  if (url->scheme == "http") {
    beast::tcp_stream stream(ioc);
    return ClientSession(ioc, stream, *url, std::move(*req), request, handlers, deadline).run();
  }
  beast::ssl_stream<beast::tcp_stream> stream(ioc, clientTlsContext());
  // A server name is sent for names only; an address literal is checked against the certificate.
  beast::error_code literal;
  asio::ip::make_address(url->host, literal);
  if (literal && !SSL_set_tlsext_host_name(stream.native_handle(), url->host.c_str()))
    return Error{"tls: cannot set server name"};
  stream.set_verify_callback(asio::ssl::host_name_verification(url->host));
  return ClientSession(ioc, stream, *url, std::move(*req), request, handlers, deadline).run();
}

}  // namespace

Result<void> fetchStream(const ClientRequest& request, const StreamHandlers& handlers) {
  Result<void> done = exchange(request, handlers);  // its connection is closed when it returns
  if (request.closed) request.closed->set();
  return done;
}

}  // namespace kov::net
