#pragma once
// WinHTTP for the Windows transports (included by Windows files only): one request, dialled
// directly (no proxy), with the system's TLS and certificate store, and the WebSocket it may
// become. WinHTTP runs asynchronously; each call here blocks its caller until WinHTTP completes
// it or its time runs out, and a call that runs out of time closes the request, which is how
// WinHTTP cancels. Errors name the step the way the Linux transport does ("lookup <host>",
// "dial tcp <host>:<port>", "tls handshake", "write request", "read response", "read body").
#include <windows.h>
#include <winhttp.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "net/http_exchange.hpp"

namespace kov::net::winhttp {

using Clock = std::chrono::steady_clock;

struct Shared;  // what WinHTTP's threads report into

// The bounds of a request's steps: each (lookup, connect, TLS handshake, write, each read) ends
// by `deadline` and, when `idle` is set, within `idle` of its start or of its last progress.
struct Bounds {
  std::optional<Clock::time_point> deadline;
  std::optional<std::chrono::milliseconds> idle;
};

class WebSocket;

class Request {
 public:
  Request();
  ~Request();
  Request(const Request&) = delete;
  Request& operator=(const Request&) = delete;

  // Lookup, connect, TLS handshake and writing the request; `upgrade`: asks for a WebSocket.
  Result<void> send(const Url& url, const OutgoingRequest& request, Bounds bounds, bool upgrade = false);
  // The response's head (status, lower-case header names, declared length).
  Result<StreamHead> receive();
  // The next piece of the body, at most `buffer` long; empty at the end.
  Result<std::string_view> readSome(std::size_t buffer);
  // After a 101 answer: the connection as a WebSocket. The request is spent.
  Result<std::unique_ptr<WebSocket>> upgrade();
  // Before send: `closed` is set once WinHTTP has closed the request's handle, after this
  // object is gone (at once when send never opened one).
  void reportClosed(std::shared_ptr<ConnectionClosed> closed);

 private:
  void arm();  // before a call: its completion slot cleared, the idle bound restarted
  Result<DWORD> finish(BOOL started);  // waits for the call started; its byte count
  void enter(int step);
  Error failure(DWORD code) const;

  std::shared_ptr<Shared> shared_;
  HINTERNET session_ = nullptr;
  HINTERNET connect_ = nullptr;
  HINTERNET request_ = nullptr;
  std::wstring headers_;
  std::string body_;
  Url url_;
  Bounds bounds_;
  bool websocket_ = false;
  bool watched_ = false;  // the request handle carries our context
};

// A WebSocket from Request::upgrade. receive() and send() may wait at the same time, on two
// threads; close() may be called from any thread and ends both.
class WebSocket {
 public:
  ~WebSocket();
  struct Frame {
    std::size_t bytes = 0;
    bool end = false;    // the last piece of a message
    bool close = false;  // the peer's close frame
  };
  // Reads into `into` (up to `size` bytes). The error's text is the cause.
  Result<Frame> receive(char* into, std::size_t size);
  Result<void> send(std::string_view text);
  // The closing handshake with `code`, bounded by `timeout`; then the handle is gone.
  void close(unsigned short code, std::chrono::milliseconds timeout);
  // Ends the connection at once (no closing handshake); pending calls fail.
  void abort();

 private:
  friend class Request;
  WebSocket(std::shared_ptr<Shared> shared, HINTERNET session, HINTERNET connect, HINTERNET socket);
  std::shared_ptr<Shared> shared_;
  std::atomic<HINTERNET> session_;
  std::atomic<HINTERNET> connect_;
  std::atomic<HINTERNET> socket_;
};

// The cause text of a WinHTTP or Windows error code, lower-case.
std::string cause(DWORD code);

}  // namespace kov::net::winhttp
