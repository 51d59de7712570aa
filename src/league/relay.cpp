#include "league/relay.hpp"

#include <boost/json/value.hpp>
#include <limits>

#include "core/json.hpp"
#include "base/log.hpp"
#include "league/relay_session.hpp"
#include "net/http_client.hpp"

namespace kov::league {

namespace bj = boost::json;

std::string RelayAddress::url() const { return std::string(tls ? "wss://" : "ws://") + authority + target; }

Result<RelayAddress> relayAddress(std::string_view leagueServer) {
  auto url = net::parseUrl(leagueServer);
  if (!url.ok()) return wrapError("relay: address", url.error().text);
  RelayAddress a;
  a.tls = url->scheme == "https";
  a.host = url->host;
  a.port = url->port;
  a.authority = url->authority;
  a.hostHeader = url->hostHeader();
  return a;
}

namespace {

void applyQualSession(core::RelayClock& clock, const bj::value* data, std::int64_t nowMs) {
  if (data == nullptr) return;  // no `data` member: the clock stays as it was
  std::string name;
  std::int64_t durationSecs = 0;
  if (data->is_object()) {
    if (!json::readString(data->get_object(), "name", name).ok()) return;
    if (!json::readInteger(data->get_object(), "durationSecs", durationSecs).ok()) return;
  } else if (!data->is_null()) {
    return;
  }
  clock.setQualSession(std::move(name), durationSecs, nowMs);
}

}  // namespace

void applyRelayMessage(core::Hub& hub, core::RelayClock& clock, core::Message message, std::int64_t nowNs) {
  hub.relayMessageAt.store(nowNs);
  Result<bj::value> v = json::parse(*message);
  std::string type;
  if (v.ok() && v->is_object() && json::readString(v->get_object(), "type", type).ok()) {
    if (type == "state") {
      clock.stateArrived(nowNs);
      return hub.publish(core::Cached::State, std::move(message));
    }
    if (type == "session_info") return hub.publish(core::Cached::SessionInfo, std::move(message));
    if (type == "qual_session") applyQualSession(clock, json::lookup(v->get_object(), "data"), nowNs / 1000000);
  }
  hub.broadcast(std::move(message));
}

Relay::Relay(boost::asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, RelayAddress address,
             RelayTimings timings)
    : ioc_(ioc), hub_(hub), clock_(clock), address_(std::move(address)), timings_(timings), timer_(ioc) {}

void Relay::run() { do_dial(); }

void Relay::do_dial() {
  dialRelay(ioc_, hub_, clock_, address_, timings_.handshake, [self = shared_from_this()] { self->on_closed(); });
}

void Relay::on_closed() {
  timer_.expires_after(timings_.redial);
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->on_redial(ec); });
}

void Relay::on_redial(boost::system::error_code ec) {
  if (ec) return;  // only when the io_context goes away
  do_dial();
}

}  // namespace kov::league
