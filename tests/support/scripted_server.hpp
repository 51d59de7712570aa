#pragma once
// A loopback TCP server for client tests: every connection is handed to `behave` on a thread
// of its own, which may answer anything, nothing, or hold the connection until the server goes.
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kov::test {

class ScriptedServer {
 public:
  using Behaviour = std::function<void(int fd, ScriptedServer& server)>;
  explicit ScriptedServer(Behaviour behave);
  ~ScriptedServer();
  unsigned short port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  std::string url(const std::string& path = "", const std::string& scheme = "http") const;
  // Blocks until the server goes (a connection that is never answered).
  void hold();

 private:
  Behaviour behave_;
  int listener_ = -1;
  unsigned short port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;
};

// Reads up to the end of a request's head (or the end of the connection); returns what it read.
std::string readRequestHead(int fd);
bool sendAll(int fd, std::string_view data);

}  // namespace kov::test
