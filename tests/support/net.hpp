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
