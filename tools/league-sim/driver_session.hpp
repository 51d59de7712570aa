#pragma once
// One driver's WebSocket connection to the simulated relay: everything it sends is recorded;
// `driver_auth` is answered with `auth_result` (then `session_info` on success) and
// `leave_session` with an empty `session_info`. Outgoing messages queue on the strand, as a
// relay's would: a driver with more than kMaxQueuedBytes (or
// kMaxQueuedMessages) waiting has stopped reading and is
// closed.
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>

#include "core/hub.hpp"
#include "net/outgoing_queue.hpp"
#include "net/router.hpp"
#include "sim_state.hpp"

namespace kov::sim {

class DriverSession : public std::enable_shared_from_this<DriverSession> {
 public:
  // Room for messages beyond the application's limit, so tests can send it one.
  static constexpr std::size_t kMaxQueuedBytes = 4 * core::kMaxMessageBytes;
  static constexpr std::size_t kMaxQueuedMessages = 1024;

  DriverSession(boost::beast::tcp_stream&& stream, SimState& state);
  void run(net::Request req);
  void send(std::string message, bool binary = false);  // any thread
  void drop();                                          // any thread: closes the connection

 private:
  void on_accept(boost::beast::error_code ec);
  void do_read();
  void on_read(boost::beast::error_code ec, std::size_t bytes);
  void answer(const std::string& message);
  void queue(std::string message, bool binary = false);
  void do_write();
  void on_write(boost::beast::error_code ec, std::size_t bytes);
  void close();

  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  SimState& state_;
  net::OutgoingQueue queue_{kMaxQueuedBytes, kMaxQueuedMessages, net::OutgoingQueue::Overflow::CloseConnection};
  bool closed_ = false;
};

// The relay route `/ws?role=driver`; any other role is refused with 403.
net::UpgradeRoute driverRoute(SimState& state);

// Messages the relay forms.
std::string authResult(bool success, std::string_view reason, std::string_view session);
std::string sessionInfo(std::string_view name);

}  // namespace kov::sim
