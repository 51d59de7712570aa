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
// A `flag` is kept as race control's present, an `auth_result` tells the hub whether its held
// join stands, and a `session_info` without a name ends the race session's present.
void applyRelayMessage(core::Hub& hub, core::RelayClock& clock, core::Message message, std::int64_t nowNs);

// The qualifying clock as a `qual_session` replay for a page that connects while it runs: its
// name and the whole seconds left; null when no session runs.
core::Message qualSessionReplay(const core::RelayClock& clock, std::int64_t nowMs);

struct RelayTimings {
  // The environment variable that sets `silence` in milliseconds (and `ping` to two fifths of
  // it). Only tests set it, to see a silent link death found in seconds.
  static constexpr const char* kSilenceVariable = "KOV_RELAY_SILENCE_MS";

  std::chrono::milliseconds handshake{std::chrono::seconds(10)};
  std::chrono::milliseconds redial{std::chrono::seconds(5)};
  // An open link is pinged this often; one that has sent nothing, not even a pong, for `silence`
  // is taken for dead (a sleeping router, a NAT that forgot it) and dialled again.
  std::chrono::milliseconds ping{std::chrono::seconds(10)};
  std::chrono::milliseconds silence{std::chrono::seconds(25)};

  static RelayTimings fromEnvironment();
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
