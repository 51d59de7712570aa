#pragma once
// Request checks of the local server: the Host header must name an address we listen on (no
// DNS rebinding), and state-changing routes take POST only and refuse cross-site requests.
#include <string_view>

#include "net/http_types.hpp"

namespace kov::net {

// Loopback mode accepts localhost, 127.0.0.1 and [::1]; listening on all interfaces accepts any
// IP literal or localhost. The port must be ours in both.
bool hostAllowed(std::string_view host, unsigned short port, bool allInterfaces);
// An Origin other than the request's own, or a browser that says the request is cross-site.
bool isCrossSite(const Request& req);
// Host and port of an origin ("http://h:p" → "h:p"), compared to Host without regard to case.
bool sameOrigin(std::string_view origin, std::string_view host);
// Wraps a state-changing handler: 405 (Allow: POST) for other methods, 403 for cross-site.
Handler postOnly(Handler handler);

}  // namespace kov::net
