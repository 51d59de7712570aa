/*
 * Accepts TCP connections for the local server and starts an HttpSession on each. `listen` must
 * come before `serve`: it binds the sockets and keeps a Listener for each, and `serve` only walks
 * that list. From then on each Listener runs itself, as every accept handler starts the next
 * accept or a timer that leads to it. Listeners and sessions refer to the server's one `options_`,
 * so the port stored after binding is the one sessions check Host against, and the server must
 * outlive them.
 */
#include "net/http_server.hpp"

#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "net/http_session.hpp"
#include "net/listen_socket.hpp"

namespace kov::net {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Must be held by a shared_ptr: the pending accept or retry keeps it alive through
// shared_from_this.
class HttpServer::Listener : public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& ioc, const ServerOptions& options)
      : ioc_(ioc), acceptor_(asio::make_strand(ioc)), retry_(acceptor_.get_executor()), options_(options) {}

  Result<unsigned short> bind(tcp::endpoint endpoint, bool v6only) {
    beast::error_code ec;
    std::string where = "listen tcp " + describe(endpoint);
    if (acceptor_.open(endpoint.protocol(), ec); ec) return fail(where + ": socket", ec);
    if (prepareListener(acceptor_, ec); ec) return fail(where + ": setsockopt", ec);
    if (endpoint.address().is_v6()) acceptor_.set_option(asio::ip::v6_only(v6only), ec);
    if (acceptor_.bind(endpoint, ec); ec) return fail(where + ": bind", ec);
    if (acceptor_.listen(asio::socket_base::max_listen_connections, ec); ec) return fail(where + ": listen", ec);
    // Read back from the socket because a requested port of 0 makes the system choose one.
    return acceptor_.local_endpoint().port();
  }

  void run(std::shared_ptr<const Router> router) {
    router_ = std::move(router);
    do_accept();
  }

 private:
  static std::string describe(const tcp::endpoint& e) {
    std::string a = e.address().to_string();
    if (e.address().is_v6()) a = "[" + a + "]";
    return a + ":" + std::to_string(e.port());
  }
  static Error fail(const std::string& where, const beast::error_code& ec) {
    return wrapError(where, text::lowerFirst(ec.message()));
  }

  void do_accept() {
    // Each connection gets its own strand, so its handlers never overlap while other connections
    // may run in parallel.
    acceptor_.async_accept(asio::make_strand(ioc_), beast::bind_front_handler(&Listener::on_accept, shared_from_this()));
  }
  void on_accept(beast::error_code ec, tcp::socket socket) {
    // Starting no further accept lets go of the listener's reference to itself.
    if (ec == asio::error::operation_aborted) return;
    if (!ec) {
      delay_ = {};
      keepFromChildren(socket.native_handle());
      std::make_shared<HttpSession>(std::move(socket), router_, options_)->run();
      return do_accept();
    }
    // A failed accept (out of descriptors, say) does not stop the server, but trying again at
    // once would only fail again, as fast as the thread can spin: wait, longer each time.
    delay_ = delay_.count() == 0 ? options_.acceptRetryFirst : std::min(delay_ * 2, options_.acceptRetryMax);
    log::line("local server: accept: " + text::lowerFirst(ec.message()) + "; retrying in " + std::to_string(delay_.count()) + " ms");
    retry_.expires_after(delay_);
    retry_.async_wait([self = shared_from_this()](beast::error_code wait) {
      if (!wait) self->do_accept();
    });
  }

  asio::io_context& ioc_;
  tcp::acceptor acceptor_;
  // Shares the acceptor's strand, so `delay_` needs no lock.
  asio::steady_timer retry_;
  std::chrono::milliseconds delay_{0};
  const ServerOptions& options_;
  std::shared_ptr<const Router> router_;
};

HttpServer::HttpServer(asio::io_context& ioc, ServerOptions options) : ioc_(ioc), options_(options) {}
HttpServer::~HttpServer() = default;

Result<void> HttpServer::listen() {
  listeners_.clear();
  if (options_.allInterfaces) {
    auto l = std::make_shared<Listener>(ioc_, options_);
    // With v6only off, this one socket takes IPv4 connections too.
    auto port = l->bind({asio::ip::address_v6::any(), options_.port}, false);
    if (!port.ok()) {  // a host without IPv6 still serves IPv4
      // A fresh Listener, since the first one's acceptor may already be open and could not be
      // opened again.
      l = std::make_shared<Listener>(ioc_, options_);
      port = l->bind({asio::ip::address_v4::any(), options_.port}, false);
    }
    if (!port.ok()) return port.error();
    options_.port = *port;
    listeners_.push_back(l);
    return {};
  }
  auto v4 = std::make_shared<Listener>(ioc_, options_);
  auto port = v4->bind({asio::ip::address_v4::loopback(), options_.port}, false);
  if (!port.ok()) return port.error();
  options_.port = *port;
  listeners_.push_back(v4);
  auto v6 = std::make_shared<Listener>(ioc_, options_);
  // Uses the port IPv4 just got, so both loopback addresses answer on the same number.
  auto port6 = v6->bind({asio::ip::address_v6::loopback(), options_.port}, true);
  if (port6.ok()) {
    listeners_.push_back(v6);
  } else if (port6.error().text.find("in use") != std::string::npos) {
    return port6.error();  // another program holds [::1] on our port
  }  // otherwise the machine has no IPv6 loopback, and IPv4 alone serves
  return {};
}

void HttpServer::serve(std::shared_ptr<const Router> router) {
  for (auto& l : listeners_) l->run(router);
}

}  // namespace kov::net
