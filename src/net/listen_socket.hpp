#pragma once
// A listening socket made ready to bind, the same in effect on every system:
// - programs this process starts (the web engine's helpers, a new build after an update) do not
//   inherit it: a listening socket left in one would hold the port after we are gone;
// - a port that another socket listens on is refused, while one that a closed connection still
//   holds (TIME_WAIT) can be taken at once. POSIX gets both from SO_REUSEADDR; on Windows that
//   option lets a second program take a port in use, so there the port is held exclusively
//   (SO_EXCLUSIVEADDRUSE), which still binds over TIME_WAIT.
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace kov::net {

// Keeps one socket (a listener, an accepted connection) from the programs this process starts.
void keepFromChildren(boost::asio::ip::tcp::socket::native_handle_type socket);
void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec);

}  // namespace kov::net
