/*
 * Checks what the application depends on and reports it in two ways: a JSON snapshot of the
 * running application and a console list from a one-off run. Both go through the same check
 * functions, which turn state already gathered into an ok flag and one sentence. The snapshot
 * takes that state from the hub and the block watch it was given; the one-off run has neither, so
 * it watches the block and dials the relay itself for a few seconds. Message rates and CPU share
 * are differences against two stored samples, which the snapshot calls themselves move forward
 * under the mutex.
 */
#include "app/diagnostics.hpp"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <cstdio>
#include <thread>

#include "app/build_info.hpp"
#include "app/context.hpp"
#include "base/clock.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "core/json.hpp"
#include "core/relay_clock.hpp"
#include "net/http_client.hpp"
#include "game/shm_reader.hpp"
#include "league/relay.hpp"
#include "overlay/overlay_desktop.hpp"
#include "overlay/overlay_window.hpp"
#include "platform/process_usage.hpp"
#include "platform/shared_memory.hpp"
#include "platform/system_info.hpp"

namespace kov::app {
namespace {

#ifdef _WIN32
const std::string kMissingHint(game::kBlockMissingHint);
#else
const std::string kMissingHint =
    std::string(game::kBlockMissingHint) + "; with Proton, see the README (Playing on Linux with Proton)";
#endif

std::int64_t toMillis(std::int64_t ns) { return ns / 1'000'000; }

// Whole seconds, cut and not rounded: 2.9 s reads "2 s".
std::string seconds(std::int64_t ns) { return std::to_string(ns / 1'000'000'000) + " s"; }

void writeCheck(json::Writer& w, const Check& c) { w.beginObject().member("ok", c.ok).member("text", c.text).endObject(); }

}  // namespace

// Blocks the caller until the service answers or kRestProbeTimeout ends the wait. The error text
// is the transport's own, or the status, such as "HTTP 503".
RestProbe probeGameRest(const std::string& baseUrl) {
  net::ClientRequest req;
  req.url = baseUrl + "/rest/sessions/GetGameState";
  req.timeout = kRestProbeTimeout;
  Result<net::ClientResponse> answer = net::fetch(req);
  if (!answer) return {false, answer.error().text};
  // A service that answers with a failure (the game shutting down) serves nothing either.
  if (answer->status < 200 || answer->status > 299) return {false, "HTTP " + std::to_string(answer->status)};
  return {true, {}};
}

std::string blockPath(const std::string& shmName) { return platform::sharedMemoryPlace(shmName); }

// The order of the tests picks the advice. An unopened block is first refused, then absent, then
// unopenable for some other reason; an open one is first unreadable, then live, and frozen only
// when nothing else fits.
Check blockCheck(const std::string& shmName, const game::BlockStatus& block, std::int64_t nowNs) {
  const std::string path = blockPath(shmName);
  if (!block.open) {
    if (block.refused) return {false, "the block " + path + " cannot be opened: " + std::string(platform::refusedReason())};
    if (!platform::sharedMemoryExists(shmName))
      return {false, "the block " + path + " does not exist: " + kMissingHint};
    return {false, "the block " + path + " cannot be opened (" + block.error + "): check its permissions"};
  }
  if (!block.error.empty())
    return {false, "the block " + path + " cannot be read (" + block.error + "): restart the game"};
  if (block.live(nowNs)) {
    const std::string version = block.gameVersion != 0 ? ", game version " + std::to_string(block.gameVersion) : "";
    return {true, "the block " + path + " is live (" + std::to_string(block.size) + " bytes" + version + ")"};
  }
  // A start of 0 means that no moment is known, so the duration is left out; otherwise a start
  // 12.7 s ago gives " for 12 s".
  std::string since = block.frozenSinceNs() != 0 ? " for " + seconds(nowNs - block.frozenSinceNs()) : "";
  return {false, "the block " + path + " is frozen" + since +
                     ": the game is paused, in its menus or has exited; drive out of the garage or start the game"};
}

Check restCheck(const std::string& baseUrl, const RestProbe& probe) {
  if (probe.reachable) return {true, "the game's REST service at " + baseUrl + " answers"};
  return {false, "the game's REST service at " + baseUrl + " does not answer (" + probe.error +
                     "): is the game running? the sign-up checks need it"};
}

// The missing address comes first, because without one the link state says nothing and the advice
// has to be about the setting.
Check relayCheck(const std::string& relayUrl, bool connected) {
  if (relayUrl.empty()) return {false, "the relay: no league server is set: set leagueServer in the settings"};
  if (connected) return {true, "the relay at " + relayUrl + " is connected"};
  return {false, "the relay at " + relayUrl +
                     " is not connected: check the network and the league server's address (leagueServer)"};
}

// Unknown yields no check at all instead of a failed one, so a run without a desktop is not marked
// down for it.
std::optional<Check> compositingCheck(platform::screen::Compositing compositing, const std::string& windowSystem) {
  using platform::screen::Compositing;
  if (compositing == Compositing::Unknown) return std::nullopt;
  if (compositing == Compositing::On)
    return Check{true, "the desktop composites windows (" + windowSystem + "): the overlay can be see-through"};
  return Check{false, "the desktop does not composite windows (no compositing manager): the overlay window stays "
                      "hidden, as it would cover the game with black; " + std::string(overlay::kNoCompositingAdvice)};
}

// Members are initialised in the order the class declares them, not in the order of this list:
// hub_ has to come before older_, whose sample reads it, and older_ before newer_, which copies
// it. With both samples equal, the first snapshot measures from construction.
Diagnostics::Diagnostics(const Options& options, const Settings& settings, core::Hub& hub,
                         const game::BlockWatch& block, std::string relayUrl, std::string dataDir)
    : options_(options),
      settings_(settings),
      hub_(hub),
      block_(block),
      relayUrl_(std::move(relayUrl)),
      dataDir_(std::move(dataDir)),
      older_(takeSample(clock::unixNanos())),
      newer_(older_) {}

// Works in two passes: first the controllers that are seen, then those that are only named in a
// binding. Only a controller that is seen but cannot be read fails; an absent one, or none at all,
// is reported as ok.
std::vector<Check> controllerChecks(const std::vector<platform::controller::Device>& devices,
                                    const overlay::ButtonBindings& bindings, const std::string& problem) {
  // "Button 3 + Button 4: repeat the last call-out; …" for the bindings of `id`.
  auto boundTo = [&](const platform::controller::Identity& id) {
    std::string out;
    for (std::size_t i = 0; i < overlay::kKeyActions; ++i) {
      // Unbound actions are skipped before the identities are compared, so an empty slot never
      // adds text.
      if (bindings[i].empty() || !(bindings[i].device == id)) continue;
      out += (out.empty() ? "" : "; ") + overlay::buttonsText(bindings[i]) + ": " +
             std::string(overlay::actionText(static_cast<overlay::KeyAction>(i)));
    }
    return out;
  };
  std::vector<Check> out;
  for (const platform::controller::Device& d : devices) {
    if (!d.readable) {
      out.push_back({false, "controller " + d.id.name + " (" + d.node + ") " + d.problem});
      continue;
    }
    const std::string bound = boundTo(d.id);
    out.push_back({true, "controller " + d.id.name + " is read" + (bound.empty() ? ", no button bound" : ": " + bound)});
  }
  // One line for each absent controller, written at its first slot. If actions 0 and 2 are bound
  // to the same one, slot 0 writes the line, in which boundTo names both actions, and `earlier`
  // makes slot 2 skip.
  for (std::size_t i = 0; i < overlay::kKeyActions; ++i) {
    const platform::controller::Identity& id = bindings[i].device;
    const auto seen = [&](const auto& d) { return d.id == id; };
    const auto earlier = [&](const overlay::ButtonBinding& b) { return b.device == id; };
    if (bindings[i].empty() || std::any_of(devices.begin(), devices.end(), seen) ||
        std::any_of(bindings.begin(), bindings.begin() + i, earlier))
      continue;
    out.push_back({true, "controller " + id.name + " is not connected; its buttons wait for it: " + boundTo(id)});
  }
  if (devices.empty()) out.push_back({true, "controllers: none seen" + (problem.empty() ? "" : " (" + problem + ")")});
  return out;
}

// The counts keep the order of totals() and drop the type names; snapshotJson pairs them with
// kTypes by index, so the two orders must agree. If the usage cannot be read, cpuSeconds stays at
// its default.
Diagnostics::Sample Diagnostics::takeSample(std::int64_t nowNs) const {
  Sample s;
  s.ns = nowNs;
  if (Result<platform::ProcessUsage> usage = platform::processUsage()) s.cpuSeconds = usage->cpuSeconds;
  for (const auto& [type, n] : hub_.broadcastCounts.totals()) s.counts.push_back(n);
  return s;
}

std::string Diagnostics::snapshotJson() {
  // The probe can last until its timeout, so it runs before the mutex is taken, where it would
  // hold up other callers, and before `now` is read, so that ages and intervals do not start from
  // a stale moment.
  RestProbe rest = probeGameRest(options_.gameRest);
  const std::int64_t now = clock::unixNanos();
  game::BlockStatus block = block_.status();
  const auto types = core::MessageCounts::kTypes;
  Result<platform::ProcessUsage> usage = platform::processUsage();
  Sample current = takeSample(now);

  std::lock_guard lock(mu_);
  if (rest.reachable) restAnsweredNs_ = now;
  // Callers that ask in quick succession must not shrink the interval to almost nothing. With
  // newer_ 1.5 s old it is the base and the samples move on; with newer_ 0.3 s and older_ 1.4 s
  // old, older_ is the base and nothing moves. The samples move only after a full second, so apart
  // from the first second after construction the interval covers at least that long.
  const bool secondPassed = now - newer_.ns >= 1'000'000'000;
  const Sample& base = secondPassed ? newer_ : older_;
  // `now` was read before the lock, and another caller may have stored later samples since. The
  // floor keeps the divisor above zero even then.
  const double interval = std::max(1e-3, static_cast<double>(now - base.ns) / 1e9);

  std::string out;
  json::Writer w(out);
  // Members go out in name order at each level, so a new one belongs at its alphabetical place;
  // only messagesPerSecond follows the order of kTypes.
  w.beginObject();
  const bool blockMissing = !block.open && !platform::sharedMemoryExists(options_.shmName);
  w.key("block").beginObject();
  w.member("error", block.error);
  // null stands both for a live block and for one with no known start of the freeze; `live` tells
  // the two apart.
  if (block.live(now) || block.frozenSinceNs() == 0)
    w.key("frozenSince").null();
  else
    w.member("frozenSince", toMillis(block.frozenSinceNs()));
  if (block.gameVersion == 0)
    w.key("gameVersion").null();
  else
    w.member("gameVersion", block.gameVersion);
  w.member("hint", blockMissing    ? kMissingHint
                   : block.refused ? std::string(platform::refusedReason())
                                   : std::string());
  w.member("live", block.live(now)).member("missing", blockMissing).member("name", options_.shmName);
  w.member("open", block.open).member("path", blockPath(options_.shmName)).member("refused", block.refused);
  w.member("size", static_cast<unsigned long long>(block.size)).endObject();

  w.key("build").beginObject().member("number", build::kBuildNumber).member("version", build::kVersion).endObject();

  w.key("checks").beginArray();
  writeCheck(w, blockCheck(options_.shmName, block, now));
  writeCheck(w, restCheck(options_.gameRest, rest));
  writeCheck(w, relayCheck(relayUrl_, hub_.relayConnectedAt.load() != 0));
  const platform::screen::Compositing compositing = platform::screen::compositing();
  const std::string windowSystem = platform::screen::windowSystem();
  if (std::optional<Check> c = compositingCheck(compositing, windowSystem)) writeCheck(w, *c);
  const ControllerView controllers = controllerView();
  for (const Check& c : controllerChecks(controllers.devices, desktopButtons(), controllers.problem)) writeCheck(w, c);
  w.endArray();

  w.member("dataDir", dataDir_);

  // The desktop the windows open on. Without windows (headless, or no display) compositing and
  // the window system are null and there are no monitors; the system is always named, and the
  // web view runtime whenever it can be found.
  w.key("display").beginObject();
  if (compositing == platform::screen::Compositing::Unknown)
    w.key("compositing").null();
  else
    w.member("compositing", compositing == platform::screen::Compositing::On);
  w.key("monitors").beginArray();
  for (const platform::screen::Monitor& m : platform::screen::monitors()) {
    w.beginObject().member("height", m.area.height).member("primary", m.primary).member("scale", m.scale);
    w.member("width", m.area.width).member("x", m.area.x).member("y", m.area.y).endObject();
  }
  w.endArray();
  w.member("system", platform::systemVersion());
  if (const std::string runtime = platform::webViewRuntime(); runtime.empty())
    w.key("webViewRuntime").null();
  else
    w.member("webViewRuntime", runtime);
  if (windowSystem.empty())
    w.key("windowSystem").null();
  else
    w.member("windowSystem", windowSystem);
  w.endObject();
  w.key("gameRest").beginObject().member("error", rest.error);
  // Kept from earlier snapshots, so a service that has stopped answering still shows when it last
  // did; null means that no snapshot has reached it yet.
  if (restAnsweredNs_ == 0)
    w.key("lastAnswer").null();
  else
    w.member("lastAnswer", toMillis(restAnsweredNs_));
  w.member("reachable", rest.reachable).member("url", options_.gameRest).endObject();

  w.key("log").beginArray();
  for (const std::string& l : log::recent()) w.string(l);
  w.endArray();

  w.key("messagesPerSecond").beginObject();
  for (std::size_t i = 0; i < types.size(); ++i) {
    // The min makes the difference 0 when the base is ahead of this sample, where the unsigned
    // subtraction would wrap to a huge number. Going from 120 to 150 over 1.5 s gives 20 a second;
    // types with no new messages are left out.
    const std::uint64_t delta = current.counts[i] - std::min(base.counts[i], current.counts[i]);
    if (delta != 0) w.member(types[i], static_cast<double>(delta) / interval);
  }
  w.endObject();

  w.member("now", toMillis(now)).member("pages", static_cast<unsigned long long>(hub_.clientCount()));

  w.key("process").beginObject();
  if (usage) {
    // 100 is one core fully used: 0.3 s of CPU time over 1.5 s gives 20, and several busy threads
    // can exceed 100.
    w.member("cpuPercent", 100.0 * std::max(0.0, current.cpuSeconds - base.cpuSeconds) / interval);
    w.member("memoryBytes", static_cast<unsigned long long>(usage->residentBytes));
  } else {
    w.member("error", usage.error().text);
  }
  w.endObject();

  // Each value is loaded once, so the null test and the number written below agree even if the
  // link changes in between.
  const std::int64_t connectedAt = hub_.relayConnectedAt.load();
  const std::int64_t messageAt = hub_.relayMessageAt.load();
  const std::uint64_t connections = hub_.relayConnections.load();
  w.key("relay").beginObject().member("address", relayUrl_);
  if (connectedAt == 0)
    w.key("connectedSince").null();
  else
    w.member("connectedSince", toMillis(connectedAt));
  if (messageAt == 0)
    w.key("lastMessageAgeMs").null();
  else
    w.member("lastMessageAgeMs", toMillis(now - messageAt));
  // The first connection is not a reconnect, so 3 connections give 2; the test for 0 keeps the
  // unsigned subtraction from wrapping.
  w.member("reconnects", static_cast<unsigned long long>(connections > 0 ? connections - 1 : 0));
  w.member("state", relayUrl_.empty() ? "not configured" : connectedAt != 0 ? "connected" : "disconnected");
  w.endObject();

  w.member("settingsFile", settings_.sourceFile);
  w.endObject();
  // Has to stay after the last use of `base` and `current`: `base` may refer to newer_ itself, and
  // moving it earlier would empty the counts the rates are worked out from.
  if (secondPassed) {
    older_ = std::move(newer_);
    newer_ = std::move(current);
  }
  return out;
}

namespace {

// Running without a settings file counts as ok; only a file that fails to load is a failure.
Check settingsCheck(const Result<Settings>& settings) {
  if (!settings) return {false, settings.error().text + ": fix the file or remove it to use the defaults"};
  if (settings->sourceFile.empty()) return {true, "settings: no settings file found, the defaults are in use"};
  return {true, "settings: " + settings->sourceFile};
}

// Reads the block for up to a little over the live window, until its clocks move.
game::BlockStatus watchBlock(const std::string& shmName) {
  game::Reader reader(shmName);
  game::BlockWatch watch;
  Result<void> opened = reader.Open();
  if (!opened) {
    watch.failed(opened.error().text, reader.Refused());
    return watch.status();
  }
  watch.opened(reader.Size(), clock::unixNanos());
  // A block that never moves costs this whole wait; one that moves ends the loop at the poll that
  // notices it, with 50 ms between polls.
  const std::int64_t until = clock::unixNanos() + game::kLiveWindowNs + 200'000'000;
  while (clock::unixNanos() < until) {
    Result<void> updated = reader.Update();
    if (!updated) {
      watch.failed(updated.error().text);
      break;
    }
    watch.sample(*reader.Data(), clock::unixNanos());
    if (watch.status().lastMoveNs != 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return watch.status();
}

// Dials the relay as the application does and waits a few seconds for the link.
bool relayConnects(const league::RelayAddress& address) {
  // The link gets an io_context and a hub of its own, and its success is read from that hub's
  // relayConnectedAt.
  boost::asio::io_context ioc{1};
  core::Hub scratch;
  core::RelayClock relayClock;
  league::RelayTimings timings;
  // Shorter than the 3.5 s wait below, so a handshake that hangs runs out before the answer is
  // taken.
  timings.handshake = std::chrono::seconds(3);
  // Far longer than the wait, so the result rests on a single attempt.
  timings.redial = std::chrono::hours(1);
  std::make_shared<league::Relay>(ioc, scratch, relayClock, address, timings)->run();
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
  // Runs in slices of 100 ms to look at the flag in between, and ends at the link, at the deadline
  // or once the io_context has run out of work, which leaves it stopped.
  while (scratch.relayConnectedAt.load() == 0 && std::chrono::steady_clock::now() < until && !ioc.stopped())
    ioc.run_for(std::chrono::milliseconds(100));
  const bool connected = scratch.relayConnectedAt.load() != 0;
  ioc.stop();
  return connected;
}

}  // namespace

// Runs every check even when an earlier one fails, then prints them together; the exit code is 0
// only if all passed.
int runDoctor(const Options& options, const std::string& executableDir, std::FILE* out) {
  log::open(files::kNullDevice, log::OpenMode::Append);  // the checks' own log lines would only repeat them
  std::vector<Check> checks;
  Result<Settings> settings = loadSettings(options.settingsFile, executableDir);
  checks.push_back(settingsCheck(settings));
  // Settings that fail to load fall back to the default server, so the relay is still checked; an
  // address on the command line replaces either.
  std::string server = settings ? settings->leagueServer : Settings{}.leagueServer;
  if (!options.leagueServer.empty()) server = options.leagueServer;

  checks.push_back(blockCheck(options.shmName, watchBlock(options.shmName), clock::unixNanos()));
  checks.push_back(restCheck(options.gameRest, probeGameRest(options.gameRest)));
  Result<league::RelayAddress> relay = league::relayAddress(server);
  if (relay)
    checks.push_back(relayCheck(relay->url(), relayConnects(*relay)));
  else
    checks.push_back({false, "the relay: " + relay.error().text + ": fix leagueServer in the settings"});
  // The desktop the windows would open on, when there is one to ask.
  if (!options.headless && platform::screen::displayConfigured() && platform::screen::openDisplay()) {
    // Adds nothing when compositing is Unknown, so the list may be one line shorter.
    if (std::optional<Check> c = compositingCheck(platform::screen::compositing(), platform::screen::windowSystem()))
      checks.push_back(*c);
  }
  {
    // Started only to list the controllers, so its events are ignored; the block ends the watcher
    // before anything is printed. If it cannot start, the list is still built and the reason
    // appears in the "none seen" line.
    platform::controller::Watcher watcher;
    Result<void> watching = watcher.start(controllerPaths(options), [](const platform::controller::Event&) {});
    overlay::OverlaySettingsStore store(overlay::loadOverlaySettingsFromFile(), overlay::kOverlaySettingsFile);
    for (Check& c : controllerChecks(watcher.devices(), overlay::loadDesktopSettings(store).buttons,
                                     watching ? std::string() : watching.error().text))
      checks.push_back(std::move(c));
  }

  bool all = true;
  for (const Check& c : checks) {
    // A check mark or a cross, then the sentence.
    std::fprintf(out, "%s %s\n", c.ok ? "\u2713" : "\u2717", c.text.c_str());
    all = all && c.ok;
  }
  std::fflush(out);
  return all ? 0 : 1;
}

}  // namespace kov::app
