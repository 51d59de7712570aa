/*
 * Applies the relay's messages to the hub and the qualifying clock, and keeps a connection to the
 * relay dialled. Each message is parsed only to choose what to update; the text itself is passed
 * on as received. Relay runs as a loop of callbacks: a dial ends in on_closed, which arms the
 * timer, whose expiry dials again. Each callback holds a shared pointer to the Relay, so it must
 * be owned by a shared_ptr before run and then lives as long as the loop.
 */
#include "league/relay.hpp"

#include <boost/json/value.hpp>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "core/json.hpp"
#include "base/log.hpp"
#include "league/relay_session.hpp"
#include "net/http_client.hpp"

namespace kov::league {

namespace bj = boost::json;
using namespace json::literals;

std::string RelayAddress::url() const { return std::string(tls ? "wss://" : "ws://") + authority + target; }

// Only the scheme "https" selects wss. A path in the setting has no effect, since target keeps its
// default.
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

// A null `data` passes an empty name and zero seconds to the clock, which clears it; data of
// another type, or with an unreadable member, changes nothing.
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

// A member of the message's `data` object as text; empty when absent or not text.
std::string dataString(const bj::object& envelope, std::string_view name) {
  const bj::value* data = json::lookup(envelope, "data");
  std::string out;
  if (data != nullptr && data->is_object()) (void)json::readString(data->get_object(), name, out);
  return out;
}

}  // namespace

void applyRelayMessage(core::Hub& hub, core::RelayClock& clock, core::Message message, std::int64_t nowNs) {
  // Stamped before parsing, so a message that is not valid JSON counts as an arrival too.
  hub.relayMessageAt.store(nowNs);
  Result<bj::value> v = json::parse(*message);
  std::string type;
  if (v.ok() && v->is_object() && json::readString(v->get_object(), "type", type).ok()) {
    const bj::object& envelope = v->get_object();
    if (type == "state") {
      clock.stateArrived(nowNs);
      return hub.publish(core::Cached::State, std::move(message));
    }
    if (type == "session_info") {
      // A `data` that is absent or not an object reads as an empty name as well, and so ends the
      // race session.
      if (dataString(envelope, "name").empty()) hub.raceSessionEnded();
      return hub.publish(core::Cached::SessionInfo, std::move(message));
    }
    if (type == "flag") return hub.raceControl(core::presentOf(dataString(envelope, "flag")), std::move(message));
    if (type == "auth_result") {
      const bj::value* data = json::lookup(envelope, "data");
      const bj::value* success = data != nullptr && data->is_object() ? json::lookup(data->get_object(), "success") : nullptr;
      // Only a literal true counts as success; a missing member or one of another type is a
      // refusal.
      return hub.authAnswered(success != nullptr && success->is_bool() && success->get_bool(), std::move(message));
    }
    // No return here: the message still goes on to the broadcast below, as do unknown types and
    // text that did not parse. The clock takes milliseconds, hence the division.
    if (type == "qual_session") applyQualSession(clock, json::lookup(envelope, "data"), nowNs / 1000000);
  }
  hub.broadcast(std::move(message));
}

core::Message qualSessionReplay(const core::RelayClock& clock, std::int64_t nowMs) {
  const core::QualClock q = clock.qualSession(nowMs);
  if (q.name.empty() || q.remaining <= 0) return nullptr;
  std::string out;
  json::Writer w(out);
  // Rounded up, so a running session never shows zero: 0.2 seconds left is sent as 1.
  w.beginObject().key("data"_key).beginObject().key("durationSecs"_key).integer(static_cast<std::int64_t>(std::ceil(q.remaining)));
  w.member("name"_key, q.name).endObject();
  w.member("replay"_key, true).member("type"_key, "qual_session"_text).endObject();
  return core::makeMessage(std::move(out));
}

RelayTimings RelayTimings::fromEnvironment() {
  RelayTimings t;
  if (const char* v = std::getenv(kSilenceVariable)) {
    char* end = nullptr;
    const long long ms = std::strtoll(v, &end, 10);
    // The whole value must be a number from 1 to 3599999, otherwise both defaults stay. 5000 gives
    // a silence of 5000 ms and a ping of 2000 ms; for 1 or 2 the division yields 0, which is
    // raised to 1 ms.
    if (end != v && *end == '\0' && ms > 0 && ms < 3600000) {
      t.silence = std::chrono::milliseconds(ms);
      t.ping = std::chrono::milliseconds(std::max(1LL, ms * 2 / 5));
    }
  }
  return t;
}

Relay::Relay(boost::asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, RelayAddress address,
             RelayTimings timings)
    : ioc_(ioc), hub_(hub), clock_(clock), address_(std::move(address)), timings_(timings), timer_(ioc) {}

// The hub is told of the dialling once, here; later dials go straight to do_dial.
void Relay::run() {
  hub_.relayDialling();
  do_dial();
}

void Relay::do_dial() {
  dialRelay(ioc_, hub_, clock_, address_, timings_, [self = shared_from_this()] { self->on_closed(); });
}

// The wait comes after failed dials and ended connections alike, so an unreachable relay is not
// dialled in a tight loop.
void Relay::on_closed() {
  timer_.expires_after(timings_.redial);
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->on_redial(ec); });
}

void Relay::on_redial(boost::system::error_code ec) {
  if (ec) return;  // only when the io_context goes away
  do_dial();
}

}  // namespace kov::league
