#pragma once
// The TLS context every outgoing connection shares: the system's trust store, read once (it
// costs more than a whole exchange on loopback), and peer verification.
#include <boost/asio/ssl/context.hpp>

namespace kov::net {

boost::asio::ssl::context& clientTlsContext();

}  // namespace kov::net
