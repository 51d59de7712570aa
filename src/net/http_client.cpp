/*
 * Prepares outgoing HTTP requests and gathers their answers. parseUrl splits the address,
 * makeRequest turns it and the caller's request into a Beast message, and fetch runs fetchStream
 * with handlers that collect the whole body under a limit. RequestLine lets one fetch run at a
 * time and first waits, for a bounded time, until the previous connection is reported closed.
 */
#include "net/http_client.hpp"

#include "base/text.hpp"
#include "net/http_exchange.hpp"

namespace kov::net {

namespace http = boost::beast::http;

std::string Url::hostHeader() const {
  // A colon in the host means an IPv6 address, which parseUrl stored without its brackets: `::1`
  // with port 8080 gives `[::1]:8080`.
  std::string out = host.find(':') == std::string::npos ? host : "[" + host + "]";
  bool defaultPort = (scheme == "http" && port == "80") || (scheme == "https" && port == "443");
  return defaultPort ? out : out + ":" + port;
}

Result<Url> parseUrl(std::string_view text) {
  Url u;
  auto bad = [&](std::string_view why) { return Error{"parse \"" + std::string(text) + "\": " + std::string(why)}; };
  auto scheme = text.find("://");
  if (scheme == std::string_view::npos) return bad("missing scheme");
  u.scheme = text::asciiLowered(text.substr(0, scheme));
  if (u.scheme != "http" && u.scheme != "https") return Error{"unsupported protocol scheme \"" + u.scheme + "\""};
  std::string_view rest = text.substr(scheme + 3);
  auto slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  u.authority = std::string(authority);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (!u.target.empty() && u.target.front() == '?') u.target = "/" + u.target;
  if (authority.find('@') != std::string_view::npos) return bad("user info not allowed");
  if (!authority.empty() && authority.front() == '[') {
    auto close = authority.find(']');
    if (close == std::string_view::npos) return bad("bad host");
    u.host = std::string(authority.substr(1, close - 1));
    if (close + 1 < authority.size() && authority[close + 1] == ':') u.port = std::string(authority.substr(close + 2));
  } else {
    auto colon = authority.rfind(':');
    u.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) u.port = std::string(authority.substr(colon + 1));
  }
  if (u.host.empty()) return bad("missing host");
  if (u.port.empty()) u.port = u.scheme == "https" ? "443" : "80";
  return u;
}

Result<OutgoingRequest> makeRequest(const Url& url, const ClientRequest& request) {
  OutgoingRequest req{http::string_to_verb(request.method), url.target, 11};
  if (req.method() == http::verb::unknown) return Error{"net/http: invalid method " + request.method};
  req.set(http::field::host, url.hostHeader());
  req.set(http::field::user_agent, "kov-driver-control");
  // Set after the defaults, so a caller's Host or User-Agent replaces them.
  for (const auto& [name, value] : request.headers) req.set(name, value);
  if (!request.body.empty() || req.method() == http::verb::post || req.method() == http::verb::put)
    req.body() = request.body;
  // Must follow the body, as it derives Content-Length from it; an empty POST or PUT gets a length
  // of 0.
  req.prepare_payload();
  return req;
}

StreamHead makeHead(const http::response_header<>& header, const boost::optional<std::uint64_t>& contentLength) {
  StreamHead head;
  head.status = static_cast<int>(header.result_int());
  // Names are lowered so lookups need one spelling; when a name repeats, the last value stays.
  for (const auto& field : header) head.headers[text::asciiLowered(field.name_string())] = field.value();
  if (contentLength) head.contentLength = *contentLength;
  return head;
}

void ConnectionClosed::set() {
  {
    std::lock_guard lock(mu_);
    set_ = true;
  }
  cv_.notify_all();
}

// Returns false when the deadline passes first. The flag is never reset, so a wait after set
// returns true at once.
bool ConnectionClosed::waitUntil(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, deadline, [this] { return set_; });
}

Result<ClientResponse> RequestLine::fetch(ClientRequest request) {
  std::lock_guard lock(mu_);
  // The result is ignored: once closeWait_ has passed, the request goes out anyway. The lock stays
  // held through the fetch, so other callers queue behind it.
  if (previous_) previous_->waitUntil(std::chrono::steady_clock::now() + closeWait_);
  previous_ = std::make_shared<ConnectionClosed>();
  request.closed = previous_;
  return net::fetch(request);
}

Result<ClientResponse> fetch(const ClientRequest& request) {
  ClientResponse out;
  StreamHandlers collect;
  collect.onHead = [&](const StreamHead& head) -> Result<StreamStep> {
    // Refuses an oversized body before reading it. HEAD is exempt because its length describes a
    // body that is not sent.
    if (head.contentLength && *head.contentLength > request.bodyLimit && request.method != "HEAD")
      return Error{"read response: body too large"};
    out.status = head.status;
    out.headers = head.headers;
    return StreamStep::Continue;
  };
  collect.onData = [&](std::string_view piece) -> Result<StreamStep> {
    // Still needed when no length was announced. With a limit of 10 and 8 bytes held, a piece of 2
    // fits and one of 3 fails.
    if (out.body.size() + piece.size() > request.bodyLimit) return Error{"read response: body too large"};
    out.body.append(piece);
    return StreamStep::Continue;
  };
  if (Result<void> done = fetchStream(request, collect); !done.ok()) return done.error();
  return out;
}

}  // namespace kov::net
