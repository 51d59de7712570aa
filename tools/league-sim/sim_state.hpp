#pragma once
// What the simulated league server knows: the connected drivers, what they sent, the lobby
// codes, the sign-up requests received and the answers the control interface asked for.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kov::sim {

class DriverSession;

struct Answer {
  int status = 200;
  std::string body;
  std::chrono::milliseconds delay{0};
};

struct ReceivedRequest {
  std::string path;
  bool authorized = false;
  std::string contentType;
  std::string body;
};

class SimState {
 public:
  // `lobbies`: lobby code → session name.
  SimState(const std::map<std::string, std::string>& lobbies, std::string signupKey);

  void join(const std::shared_ptr<DriverSession>& driver);
  void leave(const DriverSession* driver);
  std::vector<std::shared_ptr<DriverSession>> drivers() const;
  // Driver connections accepted so far.
  std::size_t connections() const;
  // Sends to every connected driver; returns how many there were.
  std::size_t sendToAll(const std::string& message, bool binary = false);
  std::size_t dropAll();

  void recordReceived(std::string message);
  std::vector<std::string> received() const;

  // The session name of a lobby code (trimmed, letter case ignored), empty when unknown.
  std::string lobbyFor(std::string_view code) const;
  bool keyMatches(std::string_view key) const;

  void recordRequest(ReceivedRequest request);
  std::vector<ReceivedRequest> requests() const;
  void setAnswer(const std::string& path, Answer answer);
  Answer answerFor(const std::string& path) const;  // 200 by default

  void reset();  // forgets what was received and every configured answer

 private:
  mutable std::mutex mu_;
  std::map<const DriverSession*, std::weak_ptr<DriverSession>> drivers_;
  std::size_t connections_ = 0;
  std::vector<std::string> received_;
  std::vector<ReceivedRequest> requests_;
  std::map<std::string, Answer> answers_;
  std::map<std::string, std::string> lobbies_;  // upper-case code → session name
  const std::string signupKey_;
};

}  // namespace kov::sim
