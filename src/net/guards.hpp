#pragma once
// Request checks of the local server: the Host header must name an address we listen on (no
// DNS rebinding), and state-changing routes take POST only and refuse cross-site requests.
#include <optional>
#include <string>
#include <string_view>

#include "net/http_types.hpp"

namespace kov::net {

// The host (lower-case) and port (80 when absent) of "host[:port]" or "[v6][:port]"; none when
// the text is not one.
struct Authority {
  std::string host;
  unsigned port = 80;
};
std::optional<Authority> parseAuthority(std::string_view text);

// Loopback mode accepts localhost, 127.0.0.1 and [::1]; listening on all interfaces accepts any
// IP literal or localhost. The port must be ours in both.
bool hostAllowed(std::string_view host, unsigned short port, bool allInterfaces);
// Two Host or two Origin headers: browsers never send them, and which one a check read would
// be anyone's guess. Such a request is refused before anything looks at it.
bool duplicatedHostOrOrigin(const Request& req);
// A request from another origin: an Origin header that is not the request's own, or a browser
// that says the request is not same-origin (Sec-Fetch-Site). Without either, the request comes
// from a program rather than a page, and is not cross-site.
bool isCrossSite(const Request& req);
// An origin is the server's own when it is exactly "http://" and the Host's host and port
// (host letters without regard to case, an absent port being 80): no path, no other scheme.
bool sameOrigin(std::string_view origin, std::string_view host);
// Wraps a state-changing handler: 405 (Allow: POST) for other methods, 403 for cross-site.
Handler postOnly(Handler handler);

}  // namespace kov::net
