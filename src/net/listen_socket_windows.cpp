/*
 * Clears the inherit flag on a socket handle and claims the listener's port exclusively; only the
 * option's failure reaches `ec`.
 */
#include <winsock2.h>
#include <windows.h>

#include <boost/asio/detail/socket_option.hpp>

#include "net/listen_socket.hpp"

namespace kov::net {

void keepFromChildren(boost::asio::ip::tcp::socket::native_handle_type socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(socket)), HANDLE_FLAG_INHERIT, 0);
}

void prepareListener(boost::asio::ip::tcp::acceptor& acceptor, boost::system::error_code& ec) {
  keepFromChildren(acceptor.native_handle());
  using ExclusiveAddressUse = boost::asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
  // Has to be set before bind, which is when Winsock checks who may share the port.
  acceptor.set_option(ExclusiveAddressUse(true), ec);
}

}  // namespace kov::net
