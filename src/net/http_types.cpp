/*
 * Builds replies and takes request targets apart. Both reply builders end in makeResponse, which
 * copies version and keep-alive from the request. The target is split on its raw characters first
 * and percent-decoded afterwards, so an encoded '?', '&' or '=' stays data instead of acting as a
 * separator.
 */
#include "net/http_types.hpp"

namespace kov::net {

Response makeResponse(const Request& req, http::status status, std::string_view contentType,
                      std::string body) {
  Response res{status, req.version()};
  res.keep_alive(req.keep_alive());
  if (!contentType.empty()) res.set(http::field::content_type, contentType);
  res.body() = std::move(body);
  // Derives Content-Length from the body, so it has to come after the body is in place.
  res.prepare_payload();
  return res;
}

Response textResponse(const Request& req, http::status status, std::string_view text) {
  std::string body(text);
  body.push_back('\n');
  return makeResponse(req, status, "text/plain; charset=utf-8", std::move(body));
}

// On false, `out` holds what was decoded before the bad escape. "%41" gives 4 * 16 + 1 = 65, 'A';
// "%4" is cut short and fails.
bool percentDecode(std::string_view in, std::string& out, bool plusIsSpace) {
  out.clear();
  out.reserve(in.size());
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < in.size(); ++i) {
    char c = in[i];
    if (c == '%') {
      if (i + 2 >= in.size()) return false;
      int hi = hex(in[i + 1]), lo = hex(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return true;
}

std::string targetPath(std::string_view target) {
  std::string_view path = target.substr(0, target.find('?'));
  std::string out;
  // '+' stays a plus here; it stands for a blank only in the query.
  if (!percentDecode(path, out, false)) return {};
  return out;
}

std::string_view targetQuery(std::string_view target) {
  auto q = target.find('?');
  return q == std::string_view::npos ? std::string_view{} : target.substr(q + 1);
}

std::string queryParam(std::string_view target, std::string_view name) {
  std::string_view query = targetQuery(target);
  while (!query.empty()) {
    auto amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    auto eq = pair.find('=');
    std::string key;
    // A pair that does not decode is skipped, not fatal: for "a=%zz&a=2", asking for "a" gives
    // "2". A name without '=' gives an empty value, the same result as a missing one.
    if (!percentDecode(pair.substr(0, eq), key, true) || key != name) continue;
    std::string value;
    if (eq != std::string_view::npos && !percentDecode(pair.substr(eq + 1), value, true)) continue;
    return value;
  }
  return {};
}

}  // namespace kov::net
