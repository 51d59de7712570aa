/*
 * Clears the inherit flag of a socket handle; the mask spares its other flags.
 */
#include <windows.h>

#include "net/socket_inherit.hpp"

namespace kov::net {

void keepFromChildren(boost::asio::ip::tcp::acceptor::native_handle_type socket) {
  SetHandleInformation(reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(socket)), HANDLE_FLAG_INHERIT, 0);
}

}  // namespace kov::net
