/*
 * Adds close-on-exec to a descriptor's flags, keeping the others as they were.
 */
#include <fcntl.h>

#include "net/socket_inherit.hpp"

namespace kov::net {

void keepFromChildren(boost::asio::ip::tcp::acceptor::native_handle_type socket) {
  int flags = ::fcntl(socket, F_GETFD);
  if (flags >= 0) ::fcntl(socket, F_SETFD, flags | FD_CLOEXEC);
}

}  // namespace kov::net
