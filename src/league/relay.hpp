#pragma once
// The link to the league's relay, as a driver: dial ws(s)://<league server>/ws?role=driver with
// a 10-second bound on connecting and the handshake, read every message, update the hub's
// caches and the qualifying clock, pass the message to every page unchanged, and dial again
// 5 seconds after a failure or a disconnect, for the life of the process.
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "core/hub.hpp"
#include "core/relay_clock.hpp"
#include "base/result.hpp"

namespace kov::league {

struct RelayAddress {
  bool tls = false;  // wss, for an https league server
  std::string host;        // without the brackets of an IPv6 literal
  std::string port;        // always set
  std::string authority;   // host and port as the setting wrote them ("[::1]:8443", "league.example")
  std::string hostHeader;  // the handshake's Host: brackets kept, the port unless it is the default
  std::string target = "/ws?role=driver";
  std::string url() const;  // "ws://" + authority + target
};
Result<RelayAddress> relayAddress(std::string_view leagueServer);

// What the application does with one relay message: `state` and `session_info` replace the
// cached messages (a `state` also stamps the clock's state time), `qual_session` sets or clears
// the qualifying clock; then the message, whatever it is, goes to every page unchanged.
void applyRelayMessage(core::Hub& hub, core::RelayClock& clock, core::Message message, std::int64_t nowNs);

struct RelayTimings {
  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  std::chrono::milliseconds redial{std::chrono::seconds(5)};
};

// The relay loop: owns the current connection and the redial timer.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  Relay(boost::asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, RelayAddress address,
        RelayTimings timings = {});
  void run();  // starts the first dial and returns

 private:
  void do_dial();
  void on_closed();  // a connection failed to open or has ended
  void on_redial(boost::system::error_code ec);

  boost::asio::io_context& ioc_;
  core::Hub& hub_;
  core::RelayClock& clock_;
  const RelayAddress address_;
  const RelayTimings timings_;
  boost::asio::steady_timer timer_;
};

}  // namespace kov::league
