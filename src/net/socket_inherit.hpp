#pragma once
// Programs this process starts (the web engine's helpers, a new build after an update) must not
// inherit our sockets: a listening socket left in one would hold the port after we are gone.
#include <boost/asio/ip/tcp.hpp>

namespace kov::net {

void keepFromChildren(boost::asio::ip::tcp::acceptor::native_handle_type socket);

}  // namespace kov::net
