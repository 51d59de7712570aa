// The local server under connections that never finish or sit idle, in a process short of
// descriptors: it closes them in time, does not spin on failed accepts, and serves again.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <cstring>
#include <fstream>

#include "base/log.hpp"
#include "net/http_server.hpp"
#include "support/net.hpp"
#include "support/process.hpp"

namespace kov::test {
namespace {

using namespace std::chrono_literals;

int connectTo(unsigned short port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

void sendAll(int fd, const std::string& text) { ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), ssize_t(text.size())); }

// Reads until the server closes the connection or the deadline passes; true when it closed.
bool closedByServer(int fd, std::chrono::steady_clock::time_point deadline) {
  char buf[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return true;  // end of stream, or reset
  }
}

// The server alone, in a child process with a hard limit of 64 open files and one-second
// time-outs. Its port comes back through the pipe; it logs into `logFile`.
pid_t startServer(const std::filesystem::path& logFile, unsigned short& port) {
  int ready[2];
  if (::pipe(ready) != 0) return -1;
  pid_t child = ::fork();
  if (child != 0) {
    ::close(ready[1]);
    if (::read(ready[0], &port, sizeof port) != sizeof port) port = 0;
    ::close(ready[0]);
    return child;
  }
  ::close(ready[0]);
  ::alarm(90);  // whatever happens, the child does not outlive the test by much
  rlimit limit{64, 64};
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(2);
  log::open(logFile.string(), log::OpenMode::Truncate);
  boost::asio::io_context ioc{1};
  net::ServerOptions options;
  options.port = 0;
  options.requestTimeout = 1s;
  options.idleTimeout = 1s;
  net::HttpServer server(ioc, options);
  if (!server.listen().ok()) ::_exit(3);
  static net::Router router;
  router.fallback([](const net::Request& req, net::Reply reply) {
    reply(net::textResponse(req, net::http::status::ok, "ok"));
  });
  server.serve(std::shared_ptr<const net::Router>(&router, [](const net::Router*) {}));
  unsigned short p = server.port();
  if (::write(ready[1], &p, sizeof p) != sizeof p) ::_exit(4);
  ioc.run_for(80s);
  ::_exit(0);
}

TEST(LocalServerLimits, StalledConnectionsAreClosedAndAcceptingBacksOffWhileOutOfDescriptors) {
  TempDir dir;
  const auto logFile = dir.path() / "server.log";
  unsigned short port = 0;
  pid_t child = startServer(logFile, port);
  ASSERT_GT(child, 0);
  ASSERT_NE(port, 0) << "the server did not start";

  // One connection of each kind that never gets on, then more idle ones than the server has
  // descriptors for.
  int partial = connectTo(port);  // a request that never ends
  sendAll(partial, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nX-Slow: ");
  int handshake = connectTo(port);  // a WebSocket handshake that never ends
  sendAll(handshake, "GET /ws HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                         "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n");
  int keptAlive = connectTo(port);  // one whole request, then nothing
  sendAll(keptAlive, "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n");
  std::vector<int> idle;
  for (int i = 0; i < 150; ++i) {
    int fd = connectTo(port);
    if (fd >= 0) idle.push_back(fd);
  }
  ASSERT_GE(idle.size(), 100u);

  const auto deadline = std::chrono::steady_clock::now() + 60s;
  EXPECT_TRUE(closedByServer(partial, deadline)) << "a request that never ends";
  EXPECT_TRUE(closedByServer(handshake, deadline)) << "a handshake that never ends";
  EXPECT_TRUE(closedByServer(keptAlive, deadline)) << "a kept-alive connection that sits idle";
  std::size_t closed = 0;
  for (int fd : idle) closed += closedByServer(fd, deadline);
  EXPECT_EQ(closed, idle.size()) << "idle connections the server never closed";
  for (int fd : idle) ::close(fd);
  for (int fd : {partial, handshake, keptAlive}) ::close(fd);

  // Serving goes on.
  EXPECT_EQ(httpRequest(port, http::verb::get, "/").body, "ok\n");

  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);

  // It did run out of descriptors, and retried at a pace of its own, not as fast as it could.
  std::ifstream in(logFile);
  std::size_t failures = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find("local server: accept: too many open files; retrying in ") != std::string::npos) ++failures;
  EXPECT_GE(failures, 1u);
  EXPECT_LE(failures, 100u);
}

}  // namespace
}  // namespace kov::test
