#include "net/tls.hpp"

namespace kov::net {

boost::asio::ssl::context& clientTlsContext() {
  static boost::asio::ssl::context ctx = [] {
    boost::asio::ssl::context c(boost::asio::ssl::context::tls_client);
    c.set_default_verify_paths();
    c.set_verify_mode(boost::asio::ssl::verify_peer);
    return c;
  }();
  return ctx;
}

}  // namespace kov::net
