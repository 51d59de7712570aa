/*
 * Passes messages between the pages, the relay link and the league tasks, and keeps the latest
 * ones so that a page joining late can be brought up to date. Page messages enter at
 * onPageMessage, which broadcasts them, hands them to the tasks or forwards them to the relay.
 * `mu_` guards the state and `writeMu_` puts the sends in order; the two are never held together:
 * each method copies what it needs under the first, releases it, then sends. Joins and leaves also
 * elect one page as the voice.
 */
#include "core/hub.hpp"

#include <boost/json/value.hpp>
#include <vector>

#include "base/clock.hpp"
#include "core/json.hpp"

namespace kov::core {

using namespace json::literals;

PageRoute routePageMessage(std::string_view message) {
  static constexpr std::string_view overlayControl[] = {
      "overlay_edit",     "overlay_edit_done", "overlay_opacity", "overlay_size",     "overlay_gap",
      "tel_part_visible", "tel_part_opacity",  "tel_part_scale",  "tel_graph_window",
  };
  std::string type = json::messageType(message);
  for (auto t : overlayControl)
    if (type == t) return PageRoute::Broadcast;
  if (type == "signup_submission") return PageRoute::Signup;
  if (type == "change_class") return PageRoute::ChangeClass;
  // A type not named above goes to the relay, so a new type meant for the pages alone must be
  // added to the list.
  return PageRoute::Relay;
}

SkipMask skipMask(std::string_view names) {
  SkipMask mask = 0;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    // For the last name `comma` is npos, and substr then takes all that is left.
    const std::size_t slot = MessageCounts::slotOfType(names.substr(0, comma));
    if (slot + 1 < MessageCounts::kTypes.size()) mask |= SkipMask{1} << slot;  // never "other"
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return mask;
}

Present presentOf(std::string_view flag) {
  if (flag == "fastlane_hyper") return Present::FastLaneHyper;
  if (flag == "fastlane_gt3") return Present::FastLaneGt3;
  return Present::Flag;
}

PageKind pageKind(std::string_view name) {
  if (name == "control") return PageKind::Control;
  if (name == "overlay-window") return PageKind::OverlayWindow;
  if (name == "overlay") return PageKind::Overlay;
  // Other is more than a fallback: such a client never becomes the voice and is not sent the relay
  // link's state.
  return PageKind::Other;
}

// Works on the text without parsing it, inserting the member before the last brace: {"a":1}
// becomes {"a":1,"replay":true} and {} becomes {"replay":true}. Text without a closing brace comes
// back unchanged.
std::string markReplay(std::string_view message) {
  const std::size_t close = message.find_last_of('}');
  if (close == std::string_view::npos) return std::string(message);
  const std::size_t last = message.find_last_not_of(" \t\r\n", close == 0 ? 0 : close - 1);
  // Decides on the comma: after an opening brace there is no member to separate from.
  const bool empty = last == std::string_view::npos || message[last] == '{';
  std::string out;
  out.reserve(message.size() + 16);
  out.append(message.substr(0, close)).append(empty ? "\"replay\":true" : ",\"replay\":true").append(message.substr(close));
  return out;
}

// For a first link this gives {"data":{"connected":true,"links":1},"type":"relay_link"}.
std::string relayLinkMessage(bool connected, std::uint64_t links) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data"_key).beginObject().member("connected"_key, connected);
  w.key("links"_key).unsignedInteger(links).endObject();
  w.member("type"_key, "relay_link"_text).endObject();
  return out;
}

std::string voiceMessage(bool voice) {
  std::string out;
  json::Writer w(out);
  w.beginObject().key("data"_key).beginObject().member("voice"_key, voice).endObject();
  w.member("type"_key, "voice"_text).endObject();
  return out;
}

namespace {
SkipMask typeBit(std::string_view message) { return SkipMask{1} << MessageCounts::slot(message); }

// The name and lobby code a driver_auth carries; two joins are the same when both match.
std::pair<std::string, std::string> joinOf(std::string_view message) {
  // Both parts stay empty when the message does not parse or has no `data` object.
  std::pair<std::string, std::string> out;
  Result<boost::json::value> v = json::parse(message);
  if (!v.ok() || !v->is_object()) return out;
  const boost::json::value* data = json::lookup(v->get_object(), "data");
  if (data == nullptr || !data->is_object()) return out;
  (void)json::readString(data->get_object(), "inGameName", out.first);
  (void)json::readString(data->get_object(), "password", out.second);
  return out;
}
}  // namespace

void Hub::broadcast(Message message) {
  const std::size_t slot = MessageCounts::slot(*message);
  // Counted once for each broadcast, however many pages take it.
  broadcastCounts.count(slot);
  const SkipMask bit = SkipMask{1} << slot;
  // Owning pointers are gathered under the shared lock, so the clients outlive the sends and a
  // slow send does not hold up a join or leave.
  std::vector<std::shared_ptr<Client>> targets;
  {
    std::shared_lock lock(mu_);
    targets.reserve(clients_.size());
    for (auto& [_, page] : clients_)
      if (!(page.skip & bit))
        if (auto c = page.client.lock()) targets.push_back(std::move(c));
  }
  // Held over the whole round, so that two broadcasts reach the pages they share in the same
  // order.
  std::lock_guard write(writeMu_);
  for (auto& c : targets) c->send(message);
}

std::size_t Hub::join(const std::shared_ptr<Client>& client, SkipMask skip, PageKind kind) {
  // The relay link's state is for the pages that show it; a client that says nothing of itself
  // (a tool, a test) hears only what it heard before.
  static const SkipMask linkBit = SkipMask{1} << MessageCounts::slotOfType("relay_link");
  // Kept before the relay link's bit is added, because `joined_` is given the mask as the client
  // asked for it.
  const SkipMask asked = skip;
  if (kind == PageKind::Other) skip |= linkBit;
  std::vector<Message> replay;
  std::size_t count;
  VoiceChange voice;
  {
    std::unique_lock lock(mu_);
    const Page page{client, skip, kind, ++joins_};
    // Entries are keyed by the client's address. A client that joins again replaces its entry, and
    // the old mask is first taken out of the counts so that it is not counted twice.
    auto [at, added] = clients_.try_emplace(client.get(), page);
    if (!added) {
      countTakers(at->second.skip, -1);
      at->second = page;
    }
    countTakers(skip, +1);
    // The relay's acceptance of the join comes before the session's name, which a page takes
    // only once it knows it is in the session.
    replay = {lastState_, accepted_ ? makeMessage(markReplay(*accepted_)) : nullptr, lastSessionInfo_, lastPlayerInfo_,
              relayLink_};
    replay.push_back(lastTrackAlerts_);
    for (const Message& m : present_)
      if (m) replay.push_back(makeMessage(markReplay(*m)));
    count = clients_.size();
    voice = electVoice();
  }
  // Called without `mu_`, so the callback may use the hub's own getters without a deadlock.
  if (qualReplay_)
    if (Message qual = qualReplay_()) replay.push_back(std::move(qual));
  // Every page that may speak hears whether it is the voice, last, after the present it follows.
  if (kind != PageKind::Other) replay.push_back(makeMessage(voiceMessage(voice.to == client)));
  voice.to.reset();
  {
    std::lock_guard write(writeMu_);
    for (const Message& m : replay)
      if (m && !(skip & typeBit(*m))) client->send(m);
  }
  tellVoice(voice);
  if (joined_) joined_(asked);
  return count;
}

void Hub::leave(const Client* client) {
  VoiceChange voice;
  {
    std::unique_lock lock(mu_);
    auto at = clients_.find(client);
    // A client that never joined, or has already left, changes nothing.
    if (at == clients_.end()) return;
    countTakers(at->second.skip, -1);
    clients_.erase(at);
    voice = electVoice();
  }
  tellVoice(voice);
}

// The caller holds `mu_` exclusively. The greater PageKind wins, and among equals the earlier
// join: of two pages of one kind with orders 3 and 5, the one with 3 speaks.
Hub::VoiceChange Hub::electVoice() {
  const Page* best = nullptr;
  const Client* bestKey = nullptr;
  for (const auto& [key, page] : clients_) {
    if (page.kind == PageKind::Other) continue;
    if (best == nullptr || page.kind > best->kind || (page.kind == best->kind && page.order < best->order)) {
      best = &page;
      bestKey = key;
    }
  }
  // An unchanged voice gives an empty change, for which tellVoice sends nothing.
  if (bestKey == voice_) return {};
  VoiceChange change;
  // A voice that has just left is no longer in the map, so `from` stays null and only the new one
  // is told.
  if (auto old = clients_.find(voice_); voice_ != nullptr && old != clients_.end()) change.from = old->second.client.lock();
  if (best != nullptr) change.to = best->client.lock();
  voice_ = bestKey;
  return change;
}

void Hub::tellVoice(const VoiceChange& change) {
  if (!change.from && !change.to) return;
  static const Message silent = makeMessage(voiceMessage(false)), speaking = makeMessage(voiceMessage(true));
  std::lock_guard write(writeMu_);
  // The old voice is silenced before the new one is told to speak, so that two pages do not speak
  // at once.
  if (change.from) change.from->send(silent);
  if (change.to) change.to->send(speaking);
}

// Keeps, for each message type, the number of pages that take it. A mask must be removed with
// exactly the value it was added with, or the counts drift.
void Hub::countTakers(SkipMask skip, int change) {
  for (std::size_t slot = 0; slot < takers_.size(); ++slot)
    if (!(skip & (SkipMask{1} << slot))) takers_[slot].fetch_add(change, std::memory_order_relaxed);
}

std::size_t Hub::clientCount() const {
  std::shared_lock lock(mu_);
  return clients_.size();
}

void Hub::onPageMessage(std::string message) {
  PageRoute route = routePageMessage(message);
  switch (route) {
    case PageRoute::Broadcast: return broadcast(std::move(message));
    case PageRoute::Signup:
    case PageRoute::ChangeClass: {
      std::shared_ptr<LeagueTasks> tasks;
      {
        std::shared_lock lock(mu_);
        // The copy keeps the tasks alive through the call even if setLeagueTasks replaces them
        // meanwhile.
        tasks = leagueTasks_;
      }
      if (!tasks) return;
      if (route == PageRoute::Signup)
        tasks->submitSignup(std::move(message));
      else
        tasks->changeClass(std::move(message));
      return;
    }
    case PageRoute::Relay: {
      const std::string type = json::messageType(message);
      if (type == "driver_auth") return forwardJoin(makeMessage(std::move(message)));
      if (type == "leave_session") {
        // Forgetting the held join keeps the next link from joining the session again; the message
        // itself still goes to the relay.
        std::unique_lock lock(mu_);
        heldJoin_.reset();
        accepted_.reset();
        joinWritten_ = false;
      }
      return forwardToRelay(makeMessage(std::move(message)));
    }
  }
}

// A join is held whether or not a link is up. The same join again on a link that already carries
// it is not written twice: the relay's acceptance, if it came, goes back to the pages instead.
void Hub::forwardJoin(Message message) {
  std::shared_ptr<RelayLink> relay;
  Message answer;
  {
    std::unique_lock lock(mu_);
    // Only name and lobby code are compared, so the same join with other members changed still
    // counts as the same. The newer text is held in either case.
    const bool same = heldJoin_ && joinOf(*heldJoin_) == joinOf(*message);
    heldJoin_ = message;
    if (same && joinWritten_) {
      // Null while the relay has not yet answered; then neither `answer` nor `relay` is set and
      // nothing is sent.
      answer = accepted_;
    } else {
      accepted_.reset();
      relay = relayConn_;
      // Without a link this stays false, and setRelay writes the held join once a link is up.
      joinWritten_ = relay != nullptr;
    }
  }
  if (answer) return broadcast(std::move(answer));
  if (!relay) return;
  std::lock_guard write(writeMu_);
  relay->send(std::move(message));
}

void Hub::forwardToRelay(Message message) {
  std::shared_ptr<RelayLink> relay;
  {
    std::shared_lock lock(mu_);
    relay = relayConn_;
  }
  if (!relay) return;  // no relay: dropped without a reply
  std::lock_guard write(writeMu_);
  relay->send(std::move(message));
}

void Hub::publish(Cached kind, Message m) {
  // Stored before it is broadcast: a page that joins in between finds it in its replay. The other
  // way round, that page could miss it.
  store(kind, m);
  broadcast(std::move(m));
}

void Hub::store(Cached kind, Message m) {
  std::unique_lock lock(mu_);
  switch (kind) {
    case Cached::State: lastState_ = std::move(m); return;
    case Cached::SessionInfo: lastSessionInfo_ = std::move(m); return;
    case Cached::PlayerInfo: lastPlayerInfo_ = std::move(m); return;
    case Cached::TrackAlerts: lastTrackAlerts_ = std::move(m); return;
  }
}
void Hub::raceControl(Present kind, Message m) {
  {
    std::unique_lock lock(mu_);
    // Each kind has its own slot, so a new flag does not push out a fast lane message.
    present_[static_cast<std::size_t>(kind)] = m;
  }
  broadcast(std::move(m));
}

void Hub::authAnswered(bool success, Message m) {
  {
    std::unique_lock lock(mu_);
    if (success) {
      accepted_ = m;
    } else {
      // A refused join is forgotten, or each new link would send it again.
      heldJoin_.reset();
      accepted_.reset();
      joinWritten_ = false;
    }
  }
  broadcast(std::move(m));
}

// Drops the join and the race control messages but keeps the last state, session, player and track
// alert messages. Nothing is sent to the pages.
void Hub::raceSessionEnded() {
  std::unique_lock lock(mu_);
  heldJoin_.reset();
  accepted_.reset();
  joinWritten_ = false;
  for (Message& m : present_) m.reset();
}

Message Hub::heldJoin() const {
  std::shared_lock lock(mu_);
  return heldJoin_;
}

Message Hub::lastState() const {
  std::shared_lock lock(mu_);
  return lastState_;
}
Message Hub::lastSessionInfo() const {
  std::shared_lock lock(mu_);
  return lastSessionInfo_;
}
Message Hub::lastPlayerInfo() const {
  std::shared_lock lock(mu_);
  return lastPlayerInfo_;
}
Message Hub::lastTrackAlerts() const {
  std::shared_lock lock(mu_);
  return lastTrackAlerts_;
}

void Hub::setRelay(std::shared_ptr<RelayLink> relay) {
  // A null link is ignored; clearRelay is the way to take one away.
  if (!relay) return;
  Message join;
  {
    std::unique_lock lock(mu_);
    relayConnectedAt.store(clock::unixNanos());
    relayConnections.fetch_add(1);
    relayConn_ = relay;
    // The acceptance belonged to the former link. The held join outlives a lost link and is
    // written again here, so the pages need not repeat it.
    accepted_.reset();
    join = heldJoin_;
    joinWritten_ = join != nullptr;
  }
  if (join) {
    std::lock_guard write(writeMu_);
    relay->send(std::move(join));
  }
  publishRelayLink(true);
}

void Hub::clearRelay(const RelayLink* relay) {
  {
    std::unique_lock lock(mu_);
    // A late call for a replaced link must not drop its successor: after setRelay(B),
    // clearRelay(A) does nothing.
    if (relayConn_.get() != relay) return;
    relayConn_.reset();
    relayConnectedAt.store(0);
    accepted_.reset();
    joinWritten_ = false;
  }
  publishRelayLink(false);
}

void Hub::relayDialling() {
  {
    std::shared_lock lock(mu_);
    // Speaks up only before the first link state is known; from then on setRelay and clearRelay
    // report the changes.
    if (relayConn_ || relayLink_) return;
  }
  publishRelayLink(false);
}

void Hub::publishRelayLink(bool connected) {
  Message m = makeMessage(relayLinkMessage(connected, relayConnections.load()));
  {
    std::unique_lock lock(mu_);
    // Kept for the replay before the broadcast, for the same reason as in publish.
    relayLink_ = m;
  }
  broadcast(std::move(m));
}
void Hub::setLeagueTasks(std::shared_ptr<LeagueTasks> tasks) {
  std::unique_lock lock(mu_);
  leagueTasks_ = std::move(tasks);
}

}  // namespace kov::core
