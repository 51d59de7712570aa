/*
 * Accepts loopback connections and runs the scripted function for each on its own thread, closing
 * the descriptor when the function returns. The socket listens before the constructor ends, so
 * clients can connect at once. mu_ guards stopping_ and, while the acceptor runs, the growth of
 * connections_.
 */
#include "support/scripted_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kov::test {

ScriptedServer::ScriptedServer(Behaviour behave) : behave_(std::move(behave)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 8) != 0)
    throw std::runtime_error("scripted server: cannot listen");
  socklen_t len = sizeof addr;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] {
    for (;;) {
      int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // The destructor's shutdown of the listener makes accept4() fail, which ends this thread.
      if (fd < 0) return;
      std::lock_guard lock(mu_);
      connections_.emplace_back([this, fd] {
        behave_(fd, *this);
        ::close(fd);
      });
    }
  });
}

ScriptedServer::~ScriptedServer() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock so that hold() cannot miss the wake-up between its check and its wait.
    stopping_ = true;
  }
  cv_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  ::close(listener_);
  // Joined first: after this no thread can be added to connections_ during the loop below.
  acceptor_.join();
  // Waits without limit, so a behaviour has to return by itself or through hold().
  for (auto& connection : connections_) connection.join();
}

std::string ScriptedServer::url(const std::string& path, const std::string& scheme) const {
  return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

void ScriptedServer::hold() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopping_; });
}

std::string readRequestHead(int fd) {
  std::string request;
  char buf[4096];
  while (request.find("\r\n\r\n") == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    // May also hold the start of a body that came with the head.
    request.append(buf, static_cast<std::size_t>(n));
  }
  return request;
}

bool sendAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace kov::test
