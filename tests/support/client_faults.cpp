/*
 * Scripted servers each break one step of an exchange, and the two cases() tables pair their
 * addresses with the error that step must give. Each script runs on one accepted connection: it
 * answers, holds the connection open, or returns early to cut the client off. matchesError
 * compares a transport's error with a table entry, and relayServer wraps a WebSocket script in the
 * same kind of server.
 */
#include "support/client_faults.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <thread>

#include "support/process.hpp"

namespace kov::test {

using namespace std::chrono_literals;

namespace {

void answerOk(int fd, ScriptedServer&) {
  readRequestHead(fd);
  sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
}

void neverAnswer(int fd, ScriptedServer& s) {
  // The request is taken first, so the client's write succeeds and its wait for the answer is what
  // runs out.
  readRequestHead(fd);
  s.hold();
}

// Answers a TLS client's first bytes in plain HTTP and hangs up, so the handshake fails at once.
void notTls(int fd, ScriptedServer&) {
  char hello[512];
  // The client's hello is read first; one that closes without sending anything gets no reply.
  if (::recv(fd, hello, sizeof hello, 0) > 0) sendAll(fd, "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n");
}

}  // namespace

ClientFaultServers::ClientFaultServers()
    : closedPort_(std::to_string(freePort())),
      plain_(answerOk),
      notTls_(notTls),
      resets_([](int fd, ScriptedServer&) {
        std::this_thread::sleep_for(200ms);  // the request is on its way: more than the buffers hold
        // Lingering for zero seconds makes the close send a reset instead of an orderly end, so a
        // client still writing its 16 MiB body fails in the write step.
        linger reset{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
      }),
      silent_(neverAnswer),
      hangsUp_([](int fd, ScriptedServer&) { readRequestHead(fd); }),
      cutsBody_([](int fd, ScriptedServer&) {
        readRequestHead(fd);
        // Promises 100 bytes and sends 5; returning then ends the connection 95 bytes short.
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
      }),
      stallsBody_([](int fd, ScriptedServer& s) {
        readRequestHead(fd);
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort");
        // The same short body, but the connection stays open, so the client meets its time bound
        // and not an end of stream.
        s.hold();
      }),
      huge_([](int fd, ScriptedServer&) {
        readRequestHead(fd);
        // The announced length alone must bring the refusal: no body byte follows.
        sendAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9000000\r\n\r\n");
      }) {}

// The addresses hold the ports of this object's servers, so it must stay alive while the cases
// run. stallsBody_ serves two of them, once under the whole-exchange bound and once under the idle
// bound alone.
std::vector<ClientFault> ClientFaultServers::cases() const {
  return {
      {"connect", "http://127.0.0.1:" + closedPort_ + "/", 0, false,
       "dial tcp 127.0.0.1:" + closedPort_ + ": connection refused"},
      {"tls handshake", notTls_.url("/", "https"), 0, false, "tls handshake: "},
      {"write", resets_.url(), 16u << 20, false, "write request: "},
      {"no answer", silent_.url(), 0, false, "timeout awaiting response"},
      {"answer cut off", hangsUp_.url(), 0, false, "read response: "},
      {"body cut off", cutsBody_.url(), 0, false, "read body: "},
      {"body stalls", stallsBody_.url(), 0, false, "read body: i/o timeout"},
      {"body stalls past the idle bound", stallsBody_.url(), 0, true, "read body: i/o timeout"},
      {"body too large", huge_.url(), 0, false, "read response: body too large"},
  };
}

bool matchesError(const std::string& expected, const std::string& error) {
  // The text after the colon may differ between transports but must not be missing: "write
  // request: " accepts "write request: broken pipe" and refuses "write request: " by itself.
  if (expected.ends_with(": ")) return error.starts_with(expected) && error.size() > expected.size();
  return error == expected;
}

ScriptedServer relayServer(RelayScript then) {
  // The script moves into the closure because connections are served after this function has
  // returned.
  return ScriptedServer([then = std::move(then)](int fd, ScriptedServer& s) {
    boost::asio::io_context ioc;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(ioc);
    // The stream's socket closes the descriptor it is given, so it gets a duplicate and fd stays
    // with the server.
    ws.next_layer().assign(boost::asio::ip::tcp::v4(), ::dup(fd));
    boost::beast::error_code ec;
    ws.accept(ec);
    // A client that fails the handshake never reaches the script.
    if (!ec) then(ws, s);
  });
}

// The silent server reads the upgrade request and leaves it unanswered, which turns the HTTP fault
// into a handshake timeout.
RelayFaultServers::RelayFaultServers()
    : closedPort_(std::to_string(freePort())),
      notTls_(notTls),
      notFound_([](int fd, ScriptedServer&) {
        readRequestHead(fd);
        sendAll(fd, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
      }),
      silent_(neverAnswer) {}

std::vector<RelayFault> RelayFaultServers::cases() const {
  return {
      {"connect", "http://127.0.0.1:" + closedPort_, "dial tcp 127.0.0.1:" + closedPort_ + ": connection refused"},
      {"tls handshake", notTls_.url("", "https"), "tls handshake: "},
      {"websocket handshake refused", notFound_.url(), "websocket handshake: "},
      {"websocket handshake unanswered", silent_.url(), "websocket handshake: i/o timeout"},
  };
}

}  // namespace kov::test
