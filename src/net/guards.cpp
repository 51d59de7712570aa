#include "net/guards.hpp"

#include <boost/asio/ip/address.hpp>
#include <charconv>

#include "base/text.hpp"

namespace kov::net {
bool hostAllowed(std::string_view host, unsigned short port, bool allInterfaces) {
  std::string_view name = host, portText;
  if (!host.empty() && host.front() == '[') {
    auto close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      portText = rest.substr(1);
    }
  } else if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    portText = host.substr(colon + 1);
  }
  unsigned p = 80;
  if (!portText.empty()) {
    auto r = std::from_chars(portText.data(), portText.data() + portText.size(), p);
    if (r.ec != std::errc() || r.ptr != portText.data() + portText.size()) return false;
  }
  if (p != port) return false;
  if (text::equalsIgnoreCase(name, "localhost")) return true;
  boost::system::error_code ec;
  auto address = boost::asio::ip::make_address(std::string(name), ec);
  if (ec) return false;
  return allInterfaces || address.is_loopback();
}

bool sameOrigin(std::string_view origin, std::string_view host) {
  auto scheme = origin.find("://");
  if (scheme == std::string_view::npos) return false;
  std::string_view rest = origin.substr(scheme + 3);
  rest = rest.substr(0, rest.find('/'));
  return text::equalsIgnoreCase(rest, host);
}

bool isCrossSite(const Request& req) {
  if (auto site = req.find("Sec-Fetch-Site"); site != req.end() && text::equalsIgnoreCase(site->value(), "cross-site"))
    return true;
  auto origin = req.find(http::field::origin);
  if (origin == req.end()) return false;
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
