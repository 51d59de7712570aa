#include "net/http_client.hpp"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "base/text.hpp"

namespace kov::net {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

Error stepError(std::string_view step, const beast::error_code& ec) {
  if (ec == beast::error::timeout) return Error{std::string(step) + ": i/o timeout"};
  return wrapError(step, text::lowerFirst(ec.message()));
}

// Runs one asynchronous exchange on a private io_context so that the stream's expiry bounds it.
template <class Stream>
Result<ClientResponse> exchange(asio::io_context& ioc, Stream& stream, beast::tcp_stream& lowest, const Url& url,
                                const ClientRequest& request, std::chrono::steady_clock::time_point deadline,
                                const std::function<void(std::function<void(beast::error_code)>)>& handshake) {
  http::request<http::string_body> req{http::string_to_verb(request.method), url.target, 11};
  if (req.method() == http::verb::unknown) return Error{"net/http: invalid method " + request.method};
  bool defaultPort = (url.scheme == "http" && url.port == "80") || (url.scheme == "https" && url.port == "443");
  req.set(http::field::host, defaultPort ? url.host : url.host + ":" + url.port);
  req.set(http::field::user_agent, "kov-driver-control");
  for (const auto& [k, v] : request.headers) req.set(k, v);
  if (!request.body.empty() || req.method() == http::verb::post || req.method() == http::verb::put)
    req.body() = request.body;
  req.prepare_payload();

  std::optional<Error> failure;
  http::response_parser<http::string_body> parser;
  parser.body_limit(request.bodyLimit);
  beast::flat_buffer buffer;
  tcp::resolver resolver(ioc);
  std::string where = url.host + ":" + url.port;

  auto fail = [&](std::string_view step, beast::error_code ec) { failure = stepError(step, ec); };
  lowest.expires_at(deadline);
  resolver.async_resolve(url.host, url.port, [&](beast::error_code ec, tcp::resolver::results_type results) {
    if (ec) return fail("lookup " + url.host, ec);
    lowest.expires_at(deadline);
    lowest.async_connect(results, [&](beast::error_code ec2, const tcp::endpoint&) {
      if (ec2) return fail("dial tcp " + where, ec2);
      handshake([&](beast::error_code ec3) {
        if (ec3) return fail("tls handshake", ec3);
        lowest.expires_at(deadline);
        http::async_write(stream, req, [&](beast::error_code ec4, std::size_t) {
          if (ec4) return fail("write request", ec4);
          lowest.expires_at(deadline);
          http::async_read(stream, buffer, parser, [&](beast::error_code ec5, std::size_t) {
            if (ec5 == http::error::body_limit) return void(failure = Error{"read response: body too large"});
            if (ec5 == beast::error::timeout) return void(failure = Error{"timeout awaiting response"});
            if (ec5) return fail("read response", ec5);
          });
        });
      });
    });
  });
  // A resolver lookup is not covered by the stream's expiry; the io_context's run bound is.
  ioc.run_until(deadline + std::chrono::milliseconds(50));
  if (!ioc.stopped()) {
    ioc.stop();
    return Error{"timeout awaiting response"};
  }
  if (failure) return *failure;
  auto res = parser.release();
  ClientResponse out;
  out.status = static_cast<int>(res.result_int());
  for (const auto& f : res) {
    out.headers[text::asciiLowered(f.name_string())] = std::string(f.value());
  }
  out.body = std::move(res.body());
  return out;
}

// One streamed GET on a private io_context: the head, then the body piece by piece through one
// buffer. Every step gets the idle time-out (capped by the overall deadline, if any).
template <class Stream>
Result<void> streamExchange(asio::io_context& ioc, Stream& stream, beast::tcp_stream& lowest, const Url& url,
                            const StreamRequest& request, const StreamHandlers& handlers,
                            const std::function<void(std::function<void(beast::error_code)>)>& handshake) {
  using clock = std::chrono::steady_clock;
  const std::optional<clock::time_point> deadline =
      request.timeout ? std::optional(clock::now() + *request.timeout) : std::nullopt;
  auto stepDeadline = [&] {
    auto idle = clock::now() + request.idleTimeout;
    return deadline ? std::min(idle, *deadline) : idle;
  };

  http::request<http::empty_body> req{http::verb::get, url.target, 11};
  bool defaultPort = (url.scheme == "http" && url.port == "80") || (url.scheme == "https" && url.port == "443");
  req.set(http::field::host, defaultPort ? url.host : url.host + ":" + url.port);
  req.set(http::field::user_agent, "kov-driver-control");
  for (const auto& [k, v] : request.headers) req.set(k, v);

  std::optional<Error> failure;
  http::response_parser<http::buffer_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  std::vector<char> piece(std::max<std::size_t>(request.bufferSize, 1));
  beast::flat_buffer buffer;
  tcp::resolver resolver(ioc);
  asio::steady_timer resolveTimer(ioc);
  const std::string where = url.host + ":" + url.port;

  auto fail = [&](std::string_view step, beast::error_code ec) { failure = stepError(step, ec); };
  // Hands a result of the caller's to the chain: true when reading goes on.
  auto proceed = [&](Result<StreamStep> step) {
    if (!step.ok()) failure = step.error();
    return step.ok() && *step == StreamStep::Continue;
  };

  std::function<void()> doRead;
  auto onRead = [&](beast::error_code ec, std::size_t) {
    if (ec == http::error::need_buffer) ec = {};
    if (ec) return fail("read body", ec);
    const std::size_t got = piece.size() - parser.get().body().size;
    if (got > 0 && !proceed(handlers.onData(std::string_view(piece.data(), got)))) return;
    if (parser.is_done()) return;
    doRead();
  };
  doRead = [&] {
    parser.get().body().data = piece.data();
    parser.get().body().size = piece.size();
    lowest.expires_at(stepDeadline());
    http::async_read(stream, buffer, parser, onRead);
  };
  auto onHeader = [&](beast::error_code ec, std::size_t) {
    if (ec) return fail("read response", ec);
    StreamHead head;
    head.status = static_cast<int>(parser.get().result_int());
    for (const auto& f : parser.get()) {
      head.headers[text::asciiLowered(f.name_string())] = std::string(f.value());
    }
    if (auto length = parser.content_length()) head.contentLength = *length;
    if (!proceed(handlers.onHead(head)) || parser.is_done()) return;
    doRead();
  };

  resolveTimer.expires_at(stepDeadline());
  resolveTimer.async_wait([&](beast::error_code ec) {
    if (!ec) resolver.cancel();
  });
  resolver.async_resolve(url.host, url.port, [&](beast::error_code ec, tcp::resolver::results_type results) {
    resolveTimer.cancel();
    if (ec == asio::error::operation_aborted) return void(failure = Error{"lookup " + url.host + ": i/o timeout"});
    if (ec) return fail("lookup " + url.host, ec);
    lowest.expires_at(stepDeadline());
    lowest.async_connect(results, [&](beast::error_code ec2, const tcp::endpoint&) {
      if (ec2) return fail("dial tcp " + where, ec2);
      handshake([&](beast::error_code ec3) {
        if (ec3) return fail("tls handshake", ec3);
        lowest.expires_at(stepDeadline());
        http::async_write(stream, req, [&](beast::error_code ec4, std::size_t) {
          if (ec4) return fail("write request", ec4);
          lowest.expires_at(stepDeadline());
          http::async_read_header(stream, buffer, parser, onHeader);
        });
      });
    });
  });
  ioc.run();
  if (failure) return *failure;
  return {};
}

}  // namespace

Result<Url> parseUrl(std::string_view text) {
  Url u;
  auto scheme = text.find("://");
  if (scheme == std::string_view::npos) return Error{"parse \"" + std::string(text) + "\": missing scheme"};
  u.scheme = text::asciiLowered(text.substr(0, scheme));
  if (u.scheme != "http" && u.scheme != "https")
    return Error{"unsupported protocol scheme \"" + u.scheme + "\""};
  std::string_view rest = text.substr(scheme + 3);
  auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (!u.target.empty() && u.target.front() == '?') u.target = "/" + u.target;
  if (authority.find('@') != std::string_view::npos) return Error{"parse \"" + std::string(text) + "\": user info not allowed"};
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return Error{"parse \"" + std::string(text) + "\": bad host"};
    u.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.port = std::string(authority.substr(close + 2));
  } else {
    auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
  }
  if (u.host.empty()) return Error{"parse \"" + std::string(text) + "\": missing host"};
  if (u.port.empty()) u.port = u.scheme == "https" ? "443" : "80";
  return u;
}

namespace {

// Opens the connection the address asks for (plain, or TLS verified against the system's roots
// and the host name) and hands it to `use(stream, lowest, handshake)`. The TLS handshake first
// sets its own time limit on the socket through `arm`.
template <class R, class Arm, class Use>
R overConnection(asio::io_context& ioc, const Url& url, Arm arm, Use use) {
  if (url.scheme == "http") {
    beast::tcp_stream stream(ioc);
    return use(stream, stream, [](std::function<void(beast::error_code)> next) { next({}); });
  }
  asio::ssl::context ctx(asio::ssl::context::tls_client);
  ctx.set_default_verify_paths();
  ctx.set_verify_mode(asio::ssl::verify_peer);
  beast::ssl_stream<beast::tcp_stream> stream(ioc, ctx);
  if (!SSL_set_tlsext_host_name(stream.native_handle(), url.host.c_str()))
    return Error{"tls: cannot set server name"};
  stream.set_verify_callback(asio::ssl::host_name_verification(url.host));
  beast::tcp_stream& lowest = beast::get_lowest_layer(stream);
  return use(stream, lowest, [&](std::function<void(beast::error_code)> next) {
    arm(lowest);
    stream.async_handshake(asio::ssl::stream_base::client, std::move(next));
  });
}

}  // namespace

Result<ClientResponse> fetch(const ClientRequest& request) {
  auto url = parseUrl(request.url);
  if (!url.ok()) return url.error();
  auto deadline = std::chrono::steady_clock::now() + request.timeout;
  asio::io_context ioc;
  return overConnection<Result<ClientResponse>>(
      ioc, *url, [&](beast::tcp_stream& lowest) { lowest.expires_at(deadline); },
      [&](auto& stream, beast::tcp_stream& lowest, auto handshake) {
        return exchange(ioc, stream, lowest, *url, request, deadline, handshake);
      });
}

Result<void> fetchStream(const StreamRequest& request, const StreamHandlers& handlers) {
  auto url = parseUrl(request.url);
  if (!url.ok()) return url.error();
  asio::io_context ioc;
  return overConnection<Result<void>>(
      ioc, *url, [&](beast::tcp_stream& lowest) { lowest.expires_after(request.idleTimeout); },
      [&](auto& stream, beast::tcp_stream& lowest, auto handshake) {
        return streamExchange(ioc, stream, lowest, *url, request, handlers, handshake);
      });
}

}  // namespace kov::net
