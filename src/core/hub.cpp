#include "core/hub.hpp"

#include <vector>

#include "base/clock.hpp"
#include "core/json.hpp"

namespace kov::core {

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
  return PageRoute::Relay;
}

SkipMask skipMask(std::string_view names) {
  SkipMask mask = 0;
  while (!names.empty()) {
    const std::size_t comma = names.find(',');
    const std::size_t slot = MessageCounts::slotOfType(names.substr(0, comma));
    if (slot + 1 < MessageCounts::kTypes.size()) mask |= SkipMask{1} << slot;  // never "other"
    if (comma == std::string_view::npos) break;
    names.remove_prefix(comma + 1);
  }
  return mask;
}

namespace {
SkipMask typeBit(std::string_view message) { return SkipMask{1} << MessageCounts::slot(message); }
}  // namespace

void Hub::broadcast(Message message) {
  const std::size_t slot = MessageCounts::slot(*message);
  broadcastCounts.count(slot);
  const SkipMask bit = SkipMask{1} << slot;
  std::vector<std::shared_ptr<Client>> targets;
  {
    std::shared_lock lock(mu_);
    targets.reserve(clients_.size());
    for (auto& [_, page] : clients_)
      if (!(page.skip & bit))
        if (auto c = page.client.lock()) targets.push_back(std::move(c));
  }
  std::lock_guard write(writeMu_);
  for (auto& c : targets) c->send(message);
}

std::size_t Hub::join(const std::shared_ptr<Client>& client, SkipMask skip) {
  Message state, session, player, alerts;
  std::size_t count;
  {
    std::unique_lock lock(mu_);
    auto [at, added] = clients_.try_emplace(client.get(), Page{client, skip});
    if (!added) {
      countTakers(at->second.skip, -1);
      at->second = Page{client, skip};
    }
    countTakers(skip, +1);
    state = lastState_;
    session = lastSessionInfo_;
    player = lastPlayerInfo_;
    alerts = lastTrackAlerts_;
    count = clients_.size();
  }
  {
    std::lock_guard write(writeMu_);
    for (const Message& m : {state, session, player, alerts})
      if (m && !(skip & typeBit(*m))) client->send(m);
  }
  if (joined_) joined_(skip);
  return count;
}

void Hub::leave(const Client* client) {
  std::unique_lock lock(mu_);
  auto at = clients_.find(client);
  if (at == clients_.end()) return;
  countTakers(at->second.skip, -1);
  clients_.erase(at);
}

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
        tasks = leagueTasks_;
      }
      if (!tasks) return;
      if (route == PageRoute::Signup)
        tasks->submitSignup(std::move(message));
      else
        tasks->changeClass(std::move(message));
      return;
    }
    case PageRoute::Relay: return forwardToRelay(makeMessage(std::move(message)));
  }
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
  std::unique_lock lock(mu_);
  if (relay) {
    relayConnectedAt.store(clock::unixNanos());
    relayConnections.fetch_add(1);
  }
  relayConn_ = std::move(relay);
}
void Hub::clearRelay(const RelayLink* relay) {
  std::unique_lock lock(mu_);
  if (relayConn_.get() != relay) return;
  relayConn_.reset();
  relayConnectedAt.store(0);
}
void Hub::setLeagueTasks(std::shared_ptr<LeagueTasks> tasks) {
  std::unique_lock lock(mu_);
  leagueTasks_ = std::move(tasks);
}

}  // namespace kov::core
