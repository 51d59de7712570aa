/*
 * Decides from a request's method and its Host, Origin and Sec-Fetch-Site headers whether it may
 * go on. parseAuthority does the splitting for both hostAllowed and sameOrigin, isCrossSite rests
 * on sameOrigin, and postOnly puts the method and cross-site checks in front of a handler. Nothing
 * here keeps state between requests.
 */
#include "net/guards.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "base/text.hpp"

namespace kov::net {

std::optional<Authority> parseAuthority(std::string_view text) {
  std::string_view name = text, portText;
  // Brackets are handled first because an IPv6 address has colons of its own: `[::1]:8080` gives
  // `::1` and `8080`.
  if (!text.empty() && text.front() == '[') {
    auto close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    name = text.substr(1, close - 1);
    std::string_view rest = text.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return std::nullopt;
      portText = rest.substr(1);
    }
  } else if (auto colon = text.rfind(':'); colon != std::string_view::npos) {
    name = text.substr(0, colon);
    portText = text.substr(colon + 1);
  }
  if (name.empty() || name.find_first_of("/?#@[]") != std::string_view::npos) return std::nullopt;
  Authority a{std::string(name), 80};
  for (char& c : a.host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // An empty port, as in `host:`, keeps the default 80.
  if (!portText.empty()) {
    auto r = std::from_chars(portText.data(), portText.data() + portText.size(), a.port);
    // The number must use up the whole text and fit a port: `80x` and `65536` are both refused.
    if (r.ec != std::errc() || r.ptr != portText.data() + portText.size() || a.port > 65535) return std::nullopt;
  }
  return a;
}

bool hostAllowed(std::string_view host, unsigned short port, bool allInterfaces) {
  std::optional<Authority> a = parseAuthority(host);
  if (!a || a->port != port) return false;
  if (a->host == "localhost") return true;
  boost::system::error_code ec;
  // make_address does no name lookup, so any name but localhost fails here, even one that resolves
  // to loopback.
  auto address = boost::asio::ip::make_address(a->host, ec);
  if (ec) return false;
  return allInterfaces || address.is_loopback();
}

bool sameOrigin(std::string_view origin, std::string_view host) {
  // An origin is a scheme and an authority, nothing else: no path, not even "/".
  constexpr std::string_view scheme = "http://";
  if (origin.size() <= scheme.size() || !text::equalsIgnoreCase(origin.substr(0, scheme.size()), scheme)) return false;
  std::optional<Authority> theirs = parseAuthority(origin.substr(scheme.size()));
  std::optional<Authority> ours = parseAuthority(host);
  return theirs && ours && theirs->host == ours->host && theirs->port == ours->port;
}

bool duplicatedHostOrOrigin(const Request& req) {
  return req.count(http::field::host) > 1 || req.count(http::field::origin) > 1;
}

bool isCrossSite(const Request& req) {
  // A missing header decides nothing, and `same-origin` or `none` still has to pass the Origin
  // checks below. `same-site` counts as cross-site.
  if (auto site = req.find("Sec-Fetch-Site"); site != req.end() && !text::equalsIgnoreCase(site->value(), "same-origin") &&
                                               !text::equalsIgnoreCase(site->value(), "none"))
    return true;
  if (req.count(http::field::origin) > 1) return true;
  auto origin = req.find(http::field::origin);
  if (origin == req.end()) return false;  // not a browser's request: they always send one on a POST
  // The opaque origin `null` lacks the scheme and so counts as cross-site.
  return !sameOrigin(origin->value(), req[http::field::host]);
}

Handler postOnly(Handler handler) {
  return [handler = std::move(handler)](const Request& req, Reply reply) {
    if (req.method() != http::verb::post) {
      Response res = textResponse(req, http::status::method_not_allowed, "method not allowed");
      res.set(http::field::allow, "POST");
      return reply(std::move(res));
    }
    if (isCrossSite(req)) return reply(textResponse(req, http::status::forbidden, "forbidden"));
    handler(req, std::move(reply));
  };
}

}  // namespace kov::net
