/*
 * Holds what the HTTP handlers and driver sessions share, behind one mutex that each method takes
 * briefly. Getters hand out copies, so callers work on them without the lock. Drivers are held
 * weakly, so being listed here doesn't keep a session alive. The lobbies and the key are set in
 * the constructor and not changed afterwards, so they are read without locking.
 */
#include "sim_state.hpp"

#include "base/text.hpp"
#include "driver_session.hpp"

namespace kov::sim {
namespace {

std::string normaliseCode(std::string_view code) {
  return kov::text::asciiUppered(kov::text::trim(code));
}

}  // namespace

SimState::SimState(const std::map<std::string, std::string>& lobbies, std::string signupKey)
    : signupKey_(std::move(signupKey)) {
  // Codes are stored in the form lobbyFor searches for, so " demo " finds DEMO. Codes that differ
  // only in case share one entry, and the last in map order wins.
  for (const auto& [code, name] : lobbies) lobbies_[normaliseCode(code)] = name;
}

void SimState::join(const std::shared_ptr<DriverSession>& driver) {
  std::lock_guard lock(mu_);
  drivers_[driver.get()] = driver;
  ++connections_;
}

std::size_t SimState::connections() const {
  std::lock_guard lock(mu_);
  return connections_;
}

void SimState::leave(const DriverSession* driver) {
  std::lock_guard lock(mu_);
  drivers_.erase(driver);
}

std::vector<std::shared_ptr<DriverSession>> SimState::drivers() const {
  std::lock_guard lock(mu_);
  std::vector<std::shared_ptr<DriverSession>> out;
  // A session that has ended but not yet left fails to lock and is skipped.
  for (auto& [_, weak] : drivers_)
    if (auto d = weak.lock()) out.push_back(std::move(d));
  return out;
}

std::size_t SimState::sendToAll(const std::string& message, bool binary) {
  // drivers() has released the mutex by the time the sessions are called. It isn't recursive, so a
  // session calling leave from inside a call made under it would deadlock.
  auto all = drivers();
  for (auto& d : all) d->send(message, binary);
  return all.size();
}

std::size_t SimState::dropAll() {
  auto all = drivers();
  for (auto& d : all) d->drop();
  return all.size();
}

void SimState::recordReceived(std::string message) {
  std::lock_guard lock(mu_);
  received_.push_back(std::move(message));
}

std::vector<std::string> SimState::received() const {
  std::lock_guard lock(mu_);
  return received_;
}

std::string SimState::lobbyFor(std::string_view code) const {
  auto it = lobbies_.find(normaliseCode(code));
  return it == lobbies_.end() ? std::string() : it->second;
}

bool SimState::keyMatches(std::string_view key) const {
  if (key.size() != signupKey_.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(key[i] ^ signupKey_[i]);
  return diff == 0;
}

void SimState::recordRequest(ReceivedRequest request) {
  std::lock_guard lock(mu_);
  requests_.push_back(std::move(request));
}

std::vector<ReceivedRequest> SimState::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

void SimState::setAnswer(const std::string& path, Answer answer) {
  std::lock_guard lock(mu_);
  answers_[path] = std::move(answer);
}

Answer SimState::answerFor(const std::string& path) const {
  std::lock_guard lock(mu_);
  auto it = answers_.find(path);
  return it == answers_.end() ? Answer{} : it->second;
}

// Connected drivers, the connection count and the lobbies stay as they are.
void SimState::reset() {
  std::lock_guard lock(mu_);
  received_.clear();
  requests_.clear();
  answers_.clear();
}

}  // namespace kov::sim
