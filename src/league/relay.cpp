#include "league/relay.hpp"

#include <boost/json/parse.hpp>
#include <limits>

#include "core/json.hpp"
#include "base/log.hpp"
#include "league/relay_session.hpp"
#include "net/http_client.hpp"

namespace kov::league {

namespace bj = boost::json;

std::string RelayAddress::url() const { return std::string(tls ? "wss://" : "ws://") + host + ":" + port + target; }

Result<RelayAddress> relayAddress(std::string_view leagueServer) {
  auto url = net::parseUrl(leagueServer);
  if (!url.ok()) return wrapError("relay: address", url.error().text);
  RelayAddress a;
  a.tls = url->scheme == "https";
  a.host = url->host;
  a.port = url->port;
  return a;
}

namespace {

void applyQualSession(core::Hub& hub, const bj::value* data, std::int64_t nowMs) {
  if (data == nullptr) return;  // no `data` member: the clock stays as it was
  std::string name;
  std::int64_t durationSecs = 0;
  if (data->is_object()) {
    if (!json::readString(data->get_object(), "name", name).ok()) return;
    if (!json::readInteger(data->get_object(), "durationSecs", durationSecs).ok()) return;
  } else if (!data->is_null()) {
    return;
  }
  setQualSession(hub, std::move(name), durationSecs, nowMs);
}

}  // namespace

void applyRelayMessage(core::Hub& hub, const core::Message& message, std::int64_t nowNs) {
  bj::parse_options options;
  options.max_depth = 1000;
  boost::system::error_code ec;
  bj::value v = bj::parse(*message, ec, {}, options);
  if (ec || !v.is_object()) return;
  const bj::object& envelope = v.get_object();
  std::string type;
  if (!json::readString(envelope, "type", type).ok()) return;
  if (type == "state") {
    hub.storeState(message);
    hub.relayStateAt.store(nowNs);
  } else if (type == "qual_session") {
    applyQualSession(hub, json::lookup(envelope, "data"), nowNs / 1000000);
  } else if (type == "session_info") {
    hub.storeSessionInfo(message);
  }
}

void setQualSession(core::Hub& hub, std::string name, std::int64_t durationSecs, std::int64_t nowMs) {
  if (name.empty() || durationSecs <= 0) return hub.setQualSession({});
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // A duration beyond any calendar saturates instead of wrapping into the past.
  std::int64_t endMs = durationSecs > (kMax - nowMs) / 1000 ? kMax : nowMs + durationSecs * 1000;
  hub.setQualSession({std::move(name), endMs});
}

QualClock qualSession(const core::Hub& hub, std::int64_t nowMs) {
  core::QualSession q = hub.qualSession();
  if (q.endMs == 0 || q.name.empty()) return {};
  double remaining = static_cast<double>(q.endMs - nowMs) / 1000.0;
  return {std::move(q.name), remaining < 0 ? 0.0 : remaining};
}

Relay::Relay(boost::asio::io_context& ioc, core::Hub& hub, RelayAddress address, RelayTimings timings)
    : ioc_(ioc), hub_(hub), address_(std::move(address)), timings_(timings), timer_(ioc) {}

void Relay::run() { do_dial(); }

void Relay::do_dial() {
  auto onClosed = [self = shared_from_this()] { self->on_closed(); };
  if (address_.tls)
    std::make_shared<TlsRelaySession>(ioc_, hub_, address_, timings_.handshake, std::move(onClosed))->run();
  else
    std::make_shared<PlainRelaySession>(ioc_, hub_, address_, timings_.handshake, std::move(onClosed))->run();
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
