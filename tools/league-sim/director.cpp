/*
 * Turns a JSON timeline into timed messages, or builds the demo one, and plays the list to the
 * connected drivers. Playback is a chain with one timer wait at a time: run() fixes the start,
 * schedule() arms the timer for the next event, and on_timer() sends that event and calls
 * schedule() again. Each deadline is counted from the start rather than from the previous send, so
 * a late send does not push back those after it. The events must be in time order, which
 * parseTimeline() gets by sorting and the demo by the way it is written.
 */
#include "director.hpp"

#include <boost/json.hpp>
#include <functional>

#include "core/json.hpp"
#include "base/log.hpp"

namespace kov::sim {

namespace bj = boost::json;
using namespace std::chrono_literals;

// The first bad entry ends the parse with an error that names its index, such as
// "timeline[2].message: missing"; no partial timeline is returned.
Result<std::vector<TimelineEvent>> parseTimeline(std::string_view text) {
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  if (ec) return Error{"timeline: not valid JSON: " + ec.message()};
  if (!v.is_array()) return Error{"timeline: must be a JSON array"};
  std::vector<TimelineEvent> out;
  std::size_t i = 0;
  for (const bj::value& entry : v.get_array()) {
    std::string at = "timeline[" + std::to_string(i++) + "]";
    if (!entry.is_object()) return Error{at + ": must be an object"};
    const bj::value* when = entry.get_object().if_contains("at");
    const bj::value* message = entry.get_object().if_contains("message");
    // The type test comes before to_number, which throws on a value that is not a number.
    if (when == nullptr || !when->is_number() || when->to_number<double>() < 0)
      return Error{at + ".at: must be a number of seconds, 0 or more"};
    if (message == nullptr) return Error{at + ".message: missing"};
    TimelineEvent e;
    // The cast cuts off fractions of a millisecond: 1.2345 s becomes 1234 ms.
    e.at = std::chrono::milliseconds(static_cast<std::int64_t>(when->to_number<double>() * 1000));
    e.message = message->is_string() ? std::string(message->get_string()) : bj::serialize(*message);
    out.push_back(std::move(e));
  }
  // Playback walks the list front to back and takes the last entry as the latest, so file order is
  // not enough. The stable sort keeps events with equal times in the order they were written.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.at < b.at; });
  return out;
}

namespace {

// `data` must write exactly one JSON value, since it fills the place right after the "data" key.
// flag("green") comes out as {"data":{"flag":"green"},"type":"flag"}.
std::string envelope(std::string_view type, const std::function<void(json::Writer&)>& data) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data");
  data(w);
  w.member("type", type).endObject();
  return out;
}

// An optional that is not set leaves its member out altogether, rather than writing null or a
// default.
std::string flag(std::string_view value, std::optional<double> speedLimit = {}, std::optional<bool> open = {}) {
  return envelope("flag", [&](json::Writer& w) {
    w.beginObject().member("flag", value);
    if (open) w.member("open", *open);
    if (speedLimit) w.member("speedLimit", *speedLimit);
    w.endObject();
  });
}

std::string qualSession(std::string_view name, int durationSecs) {
  return envelope("qual_session", [&](json::Writer& w) {
    w.beginObject().member("durationSecs", durationSecs).member("name", name).endObject();
  });
}

std::string penalty(std::string_view carNumber, std::string_view penaltyType, std::string_view reason) {
  return envelope("penalty", [&](json::Writer& w) {
    w.beginObject().member("carNumber", carNumber).member("penaltyType", penaltyType).member("reason", reason);
    w.endObject();
  });
}

// A relay race state: the league's view of the session, in the record's member order.
std::string relayState() {
  return envelope("state", [](json::Writer& w) {
    w.beginObject().key("session").beginObject();
    w.member("trackName", "Circuit de la Sarthe").member("sessionType", 5).member("currentET", 1830.5);
    w.member("endET", 3600.0).member("maxLaps", 0).member("lapDist", 13626.0);
    // Keeps the session's clock consistent: endET 3600.0 less currentET 1830.5 leaves 1769.5.
    w.member("sessionTimeRemaining", 1769.5).member("ambientTemp", 21.0).member("trackTemp", 29.5);
    w.member("numVehicles", 0).member("gamePhase", 5).member("gamePhaseLabel", "Green Flag");
    w.member("inRealtime", true).member("yellowFlagState", 0);
    w.key("sectorFlag").beginArray().integer(0).integer(0).integer(0).endArray();
    w.member("timeOfDay", 0.55).member("trackGripLevel", 2).member("cloudCoverage", 1).member("darkCloud", 0.0);
    w.member("raining", 0.0).member("minPathWetness", 0.0).member("maxPathWetness", 0.0);
    w.member("avgPathWetness", 0.0).endObject();
    w.key("vehicles").beginArray().endArray().member("watchedDriverId", 0);
    for (const char* best : {"classBestS1", "classBestS2", "classBestS3"}) w.key(best).beginObject().endObject();
    w.member("qualSessionName", "").member("qualSessionRemaining", 0).endObject();
  });
}

}  // namespace

// This list does not pass through parseTimeline(), so nothing sorts it: a new event has to be put
// in at its place in time.
std::vector<TimelineEvent> demoTimeline() {
  std::vector<TimelineEvent> t;
  auto at = [&](int seconds, std::string message) { t.push_back({std::chrono::seconds(seconds), std::move(message)}); };
  at(2, qualSession("Q1", 600));
  at(4, flag("green"));
  at(10, flag("fcy", 80));
  at(18, flag("fcy_ending", 80));
  at(22, flag("ready_for_green"));
  at(26, flag("green"));
  at(30, flag("sc"));
  at(34, flag("sc_inlap"));
  at(38, flag("sc_pace"));
  at(42, flag("sc_catch"));
  at(46, flag("sc_overtake"));
  at(50, flag("sc_ending"));
  at(54, flag("green"));
  at(58, flag("fastlane_hyper", 60, true));
  at(64, flag("fastlane_hyper", 60, false));
  at(66, flag("fastlane_gt3", 60, true));
  at(72, flag("fastlane_gt3", 60, false));
  at(74, penalty("7", "Drive-through", "Track limits"));
  at(78, penalty("", "Warning", "Blue flags: let faster cars through"));
  at(82, flag("red"));
  at(88, flag("red_ending"));
  at(92, flag("green"));
  at(94, relayState());
  at(98, flag("checkered"));
  // As the last event, this one also sets the loop's period: with a gap of 10 s the second round
  // starts at 114 s and its first message goes out at 116 s.
  at(104, qualSession("", 0));
  return t;
}

// `state` is kept by reference and has to outlive the director.
Director::Director(boost::asio::io_context& ioc, SimState& state, std::vector<TimelineEvent> timeline,
                   std::optional<std::chrono::milliseconds> loopGap)
    : state_(state), timeline_(std::move(timeline)), loopGap_(loopGap), timer_(ioc) {}

// The director must already be owned by a shared_ptr, because schedule() calls shared_from_this().
void Director::run() {
  start_ = std::chrono::steady_clock::now();
  next_ = 0;
  schedule();
}

void Director::schedule() {
  if (next_ == timeline_.size()) {
    // Without a loop gap no new wait is armed, so the chain ends here. The empty test protects
    // back() below.
    if (!loopGap_ || timeline_.empty()) return;
    // The next round starts from the planned end of this one, not from the current time, so rounds
    // do not drift.
    start_ += timeline_.back().at + *loopGap_;
    next_ = 0;
  }
  // A deadline already past fires at once, so events that share a time go out one after the other.
  timer_.expires_at(start_ + timeline_[next_].at);
  // The handler's shared_ptr keeps the director alive while the wait is pending.
  timer_.async_wait([self = shared_from_this()](boost::system::error_code ec) { self->on_timer(ec); });
}

void Director::on_timer(boost::system::error_code ec) {
  // A cancelled wait reports an error; returning before schedule() stops the playback.
  if (ec) return;
  // The index moves on before schedule() reads it. The reference stays valid because timeline_ is
  // not changed during playback.
  const std::string& message = timeline_[next_++].message;
  std::size_t drivers = state_.sendToAll(message);
  log::line("director: sent to " + std::to_string(drivers) + " drivers: " + message.substr(0, 120));
  schedule();
}

}  // namespace kov::sim
