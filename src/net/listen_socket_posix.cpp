/*
 * Marks a descriptor close-on-exec and turns on address reuse for a listener; only the option's
 * failure reaches `ec`.
 */
#include <fcntl.h>

#include "net/listen_socket.hpp"

namespace kov::net {

void keepFromChildren(boost::asio::ip::tcp::socket::native_handle_type socket) {
  const int flags = ::fcntl(socket, F_GETFD);
  if (flags >= 0) ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
}

void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  keepFromChildren(acceptor.native_handle());
  // Has to be set before bind to affect it.
  acceptor.set_option(boost::asio::socket_base::reuse_address(true), ec);
}

}  // namespace kov::net
