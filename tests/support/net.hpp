#pragma once
// Blocking HTTP and WebSocket clients for tests, on loopback.
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace kov::test {

namespace http = boost::beast::http;

struct HttpResult {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// One request; `headers` are added as given ("Name", "value"). Throws on connection failure.
HttpResult httpRequest(unsigned short port, http::verb method, const std::string& target, const std::string& body = {},
                       const std::map<std::string, std::string>& headers = {});
// Sends raw bytes and returns whatever the server answers before closing (or 2 s of silence).
std::string rawExchange(unsigned short port, const std::string& bytes);
// True once something accepts connections on the port.
bool waitForPort(unsigned short port, std::chrono::milliseconds timeout = std::chrono::seconds(15));

// A page that speaks the frames itself, byte for byte, on a plain socket: what a browser may
// send and what it may not, and the server's frames exactly as they arrive.
class RawPage {
 public:
  // Connects and upgrades at `target`, with an Origin header when `origin` is not empty; throws
  // when the answer is not 101.
  explicit RawPage(unsigned short port, const std::string& target = "/ws", const std::string& origin = {});
  ~RawPage();
  RawPage(const RawPage&) = delete;
  RawPage& operator=(const RawPage&) = delete;
  // One masked frame; `first` is its first byte (FIN and opcode).
  void send(unsigned first, const std::string& payload);
  // Bytes as they are; false when the server has taken none of what is left for `timeout` (it
  // stopped reading) or the connection failed.
  bool sendBytes(std::string_view bytes, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // The next frame from the server as "opcode:payload"; "end" once the server has closed the
  // connection in order, "reset" when it was reset, "timeout" when nothing whole came in time.
  std::string read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // Lets go of the connection, as a browser does once the server has closed its side.
  void close();

 private:
  // Reads until `in_` holds `n` bytes: "" then, or what read() says instead.
  std::string fill(std::size_t n, std::chrono::steady_clock::time_point deadline);
  int fd_ = -1;
  std::string in_;
};

class WsClient {
 public:
  // Connects to ws://127.0.0.1:port/path with an optional Origin.
  explicit WsClient(unsigned short port, const std::string& path = "/ws", const std::string& origin = {});
  ~WsClient();
  void send(const std::string& text, bool binary = false);
  // The next message, or none after `timeout`.
  std::optional<std::string> read(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  void close();
  // Reads and discards until the server closes the connection; false if it is still open.
  bool drainUntilClosed(std::chrono::milliseconds timeout);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kov::test
