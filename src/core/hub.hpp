#pragma once
// The hub: the connected pages, the cached messages a late page is brought up to date with,
// and the routing of what pages send. What the relay link tells the poll loop besides messages
// lives in RelayClock (core/relay_clock.hpp), not here.
//
// Every page session owns an outgoing queue on its own strand. `broadcast` hands one shared
// immutable buffer to every session inside one ordered step (writeMu), so every page receives
// every broadcast whole, once and in the same order, and a stalled page delays nobody.
// A page may say at connect which message types it does not want (SkipMask); a page that says
// nothing receives everything.
//
// Race control across links: the hub holds the driver's race-session join (the last
// `driver_auth` a page sent, kept even while there is no relay link) and writes it to every relay
// connection as it opens, so a dropped link rejoins by itself. It keeps race control's present
// (the current flag, the fast lanes) and the relay link's state for pages that connect later, and
// names one page the voice that speaks the call-outs.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "core/message_counts.hpp"

namespace kov::core {

using Message = std::shared_ptr<const std::string>;

// The largest message a page or the relay may send. Pages are written through queues that
// hold several of these (WsSession), so no single message can make a reading page overflow.
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;

inline Message makeMessage(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

// Where page messages for the league's relay go while a relay connection is up.
class RelayLink {
 public:
  virtual ~RelayLink() = default;
  virtual void send(Message message) = 0;
};

// The sign-up and class-change requests; each call starts its own task and returns at once.
class LeagueTasks {
 public:
  virtual ~LeagueTasks() = default;
  virtual void submitSignup(std::string message) = 0;
  virtual void changeClass(std::string message) = 0;
};

// Something that can receive messages: a page's WebSocket session (or a test fake).
class Client {
 public:
  virtual ~Client() = default;
  virtual void send(Message message) = 0;
};

enum class PageRoute { Broadcast, Signup, ChangeClass, Relay };
// The inbound routing table, as a function of the message text alone.
PageRoute routePageMessage(std::string_view message);

// The message types a page has asked not to receive, one bit per entry of MessageCounts::kTypes.
using SkipMask = std::uint32_t;
static_assert(MessageCounts::kTypes.size() <= 32);
// The mask for a comma-separated list of type names, as a page gives it at connect
// (`/ws?skip=hud_telemetry`). Names the pages never receive are ignored.
SkipMask skipMask(std::string_view names);

// The messages the hub keeps for pages that connect later, in the order they are replayed.
enum class Cached { State, SessionInfo, PlayerInfo, TrackAlerts };

// Race control's present: the last flag of each kind, replayed (marked `"replay":true`) to a page
// that connects later, so that it shows a caution that is still out without its arrival effects.
enum class Present { Flag, FastLaneHyper, FastLaneGt3 };
// Which kind a relay `flag` message's flag value keeps.
Present presentOf(std::string_view flag);

// What a page says it is at connect (`/ws?page=control`). The voice is a page of the best kind
// connected, the earliest of them; pages of no kind are never the voice.
enum class PageKind { Other, Overlay, OverlayWindow, Control };
PageKind pageKind(std::string_view name);

// `message` (a JSON object) with the member `"replay":true` added.
std::string markReplay(std::string_view message);
// `{"data":{"connected":…,"links":…},"type":"relay_link"}`: whether the relay link is up, and how
// many links came up so far (0: still dialling the first).
std::string relayLinkMessage(bool connected, std::uint64_t links);
std::string voiceMessage(bool voice);

class Hub {
 public:
  Hub() = default;
  Hub(const Hub&) = delete;
  Hub& operator=(const Hub&) = delete;

  void broadcast(Message message);
  void broadcast(std::string message) { broadcast(makeMessage(std::move(message))); }

  // Registers a page and replays the caches to it (the Cached kinds in order), leaving
  // out the types in `skip` there and in every later broadcast. Returns the number of pages
  // now connected.
  // With them come the relay's acceptance of the held join (before the session info), the relay
  // link's state, race control's present (the flags, the qualifying clock) and last, to a page of
  // a kind, whether it is the voice. A page of no kind never receives the link's state.
  std::size_t join(const std::shared_ptr<Client>& client, SkipMask skip = 0, PageKind kind = PageKind::Other);
  void leave(const Client* client);
  std::size_t clientCount() const;

  // Whether some connected page takes the messages of a type (its slot in
  // MessageCounts::kTypes), so that nobody builds what nobody takes. A lock-free read.
  bool taken(std::size_t slot) const { return takers_[slot].load(std::memory_order_relaxed) > 0; }
  // Called after every join, on the joining thread, with what the page skips. Set once, before
  // any page connects.
  void onJoin(std::function<void(SkipMask)> hook) { joined_ = std::move(hook); }

  // Routes one message from a page.
  void onPageMessage(std::string message);

  // Replaces the cached message of its kind, then broadcasts it: how every cached kind goes out.
  void publish(Cached kind, Message m);

  // Replaces the cached message of its kind without sending it anywhere.
  void store(Cached kind, Message m);
  Message lastState() const;
  Message lastSessionInfo() const;
  Message lastPlayerInfo() const;
  Message lastTrackAlerts() const;

  // Race control's flag of its kind: kept for late pages, then broadcast.
  void raceControl(Present kind, Message m);
  // The relay's answer to a join: a refusal forgets the held join; an acceptance is kept for
  // pages that connect later during this link. Broadcast either way.
  void authAnswered(bool success, Message m);
  // The driver is in no race session any more: the held join and race control's present go.
  void raceSessionEnded();
  // The qualifying clock as a message to replay (null when no session runs). Set once at start.
  void onQualReplay(std::function<Message()> replay) { qualReplay_ = std::move(replay); }
  Message heldJoin() const;

  // A new relay link: it becomes the link, the held join is written to it, pages hear it is up.
  void setRelay(std::shared_ptr<RelayLink> relay);
  // The link ended (only if it is still the current one): pages hear it is down.
  void clearRelay(const RelayLink* relay);
  // No link yet: pages hear it is being dialled.
  void relayDialling();
  void setLeagueTasks(std::shared_ptr<LeagueTasks> tasks);

  // For the diagnostics: every broadcast by type, and the relay link's history.
  MessageCounts broadcastCounts;
  std::atomic<std::int64_t> relayConnectedAt{0};     // Unix ns the current link came up, 0 = none
  std::atomic<std::int64_t> relayMessageAt{0};       // Unix ns of the relay's last message, 0 = never
  std::atomic<std::uint64_t> relayConnections{0};    // links that came up so far

 private:
  void forwardToRelay(Message message);
  void forwardJoin(Message message);
  void countTakers(SkipMask skip, int change);
  // Under mu_: the page that should be the voice now; changes voice_ and reports the old and new
  // voices when it moved.
  struct VoiceChange {
    std::shared_ptr<Client> from, to;
  };
  VoiceChange electVoice();
  void tellVoice(const VoiceChange& change);
  void publishRelayLink(bool connected);

  mutable std::shared_mutex mu_;
  std::mutex writeMu_;
  struct Page {
    std::weak_ptr<Client> client;
    SkipMask skip = 0;
    PageKind kind = PageKind::Other;
    std::uint64_t order = 0;  // when it joined, for the voice
  };
  std::unordered_map<const Client*, Page> clients_;
  // Per type, the connected pages that take it; changed under mu_.
  std::array<std::atomic<int>, MessageCounts::kTypes.size()> takers_{};
  std::function<void(SkipMask)> joined_;
  Message lastState_, lastSessionInfo_, lastPlayerInfo_, lastTrackAlerts_;
  std::array<Message, 3> present_;  // by Present
  Message relayLink_;
  Message heldJoin_;      // the last driver_auth a page sent, until it is left, refused or ended
  bool joinWritten_ = false;  // the held join went out on the current link
  Message accepted_;      // the relay's acceptance of it on the current link
  std::function<Message()> qualReplay_;
  std::uint64_t joins_ = 0;
  const Client* voice_ = nullptr;
  std::shared_ptr<RelayLink> relayConn_;
  std::shared_ptr<LeagueTasks> leagueTasks_;
};

}  // namespace kov::core
