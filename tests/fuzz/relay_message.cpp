// A relay message into what the application does with it: the cached `state` and
// `session_info`, race control's present, the qualifying clock, the pass to every page; then a
// page that joins gets the caches replayed and the clock is read at times around its announced end.
#include <limits>

#include "core/hub.hpp"
#include "core/relay_clock.hpp"
#include "fuzz_target.hpp"
#include "league/relay.hpp"

namespace {

using namespace kov;

struct Page : core::Client {
  std::vector<std::string> got;
  void send(core::Message message) override { got.push_back(*message); }
};

}  // namespace

KOV_FUZZ_TARGET(relay_message) {
  core::Hub hub;
  core::RelayClock clock;
  auto page = std::make_shared<Page>();
  hub.join(page);
  const std::int64_t nowNs = 1'700'000'000'000'000'000;
  std::string text(fuzz::asText(data, size));
  league::applyRelayMessage(hub, clock, core::makeMessage(text), nowNs);
  fuzz::check(page->got.size() == 1 && page->got[0] == text, "a relay message not passed on unchanged");

  auto late = std::make_shared<Page>();
  hub.join(late);
  // Race control's present comes back marked as a replay, and nothing else is added.
  for (const std::string& m : late->got)
    fuzz::check(m == text || m == core::markReplay(text), "a cache holding something the relay never sent");

  const std::int64_t nowMs = nowNs / 1'000'000;
  for (std::int64_t at : {nowMs, nowMs + 1, nowMs + 3'600'000, std::numeric_limits<std::int64_t>::max()}) {
    core::QualClock q = clock.qualSession(at);
    fuzz::check(q.remaining >= 0, "a negative remaining time");
    fuzz::check(!q.name.empty() || q.remaining == 0, "time left without a session");
  }
  return 0;
}
