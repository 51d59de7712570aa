/*
 * Turns WinHTTP's asynchronous calls into blocking ones that end at a bound. A call clears its
 * completion slot in the shared state, starts the operation and sleeps until onStatus, run by
 * WinHTTP, fills that slot or the time runs out. A request goes through send and receive, then
 * either readSome until it returns nothing, or upgrade, which hands the session and connection
 * handles to a WebSocket. Handle contexts hold the shared state too, so a late notification still
 * has somewhere to land once the object is gone. Notifications also record the step reached, from
 * which failure words its error.
 */
#include "net/resolve.hpp"
#include "net/winhttp.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <vector>

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "base/text.hpp"

namespace kov::net::winhttp {

namespace http = boost::beast::http;

// The step a request is in, as WinHTTP's notifications tell it.
enum class Step { Lookup, Connect, Handshake, Write, Await, Body };

// What one call waits for: the request's own calls share one slot, a WebSocket's reads, writes
// and close have one each, since a read and a write may wait at the same time.
enum Slot { kRequest, kRead, kWrite, kClose, kSlots };

// The outcome of one asynchronous call. It must be reset before the call starts: a `done` left
// from the previous call would end the next wait at once, with the old result.
struct Completion {
  bool done = false;
  DWORD error = 0;
  DWORD bytes = 0;
  WINHTTP_WEB_SOCKET_BUFFER_TYPE type = WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
};

// What the blocked callers and WinHTTP's notifications have in common. `mu` guards the slots, the
// step, the progress time and the secure flags once a handle can report; it is held through a
// shared_ptr by the objects above and by each handle's context.
struct Shared {
  std::mutex mu;
  std::condition_variable cv;
  Completion slots[kSlots];
  // Set by send before any handle exists; onStatus reads it to tell whether a handshake or the
  // write follows the connection.
  bool tls = false;
  Step step = Step::Lookup;
  Clock::time_point progressAt = Clock::now();  // the idle bound counts from here
  // Why certificate checking failed, kept from the secure-failure notification until failure words
  // the error for the code that comes with it.
  DWORD secureFlags = 0;
  // Buffers WinHTTP writes into or reads from: they stay with the handles, so a call given up
  // on may still complete into them.
  std::vector<char> piece;
  std::string body;
  std::shared_ptr<ConnectionClosed> closed;  // set at the request handle's last notification

  // Call with `mu` held. Moving the time as well as the step gives each step its own full idle
  // bound.
  void progress(Step next) {
    step = next;
    progressAt = Clock::now();
  }
  // Call with `mu` held. It wakes nobody by itself: onStatus notifies after its switch, when the
  // slot is completely filled in.
  void complete(int slot, DWORD error, DWORD bytes = 0) {
    slots[slot].done = true;
    slots[slot].error = error;
    slots[slot].bytes = bytes;
  }
  // Waits for `slot`; false when the bounds ran out first.
  bool await(std::unique_lock<std::mutex>& lock, int slot, const Bounds& bounds) {
    // The slot is tested before the clock, so a completion that arrives just as the time runs out
    // still counts. It also covers a completion that came before the wait began.
    while (!slots[slot].done) {
      // The end is worked out again on each turn, because a notification may have moved
      // progressAt. With the deadline 30 s away, an idle bound of 10 s and the last progress 4 s
      // ago, the wait ends in 6 s; progress now would make that 10 s.
      std::optional<Clock::time_point> end = bounds.deadline;
      if (bounds.idle) end = std::min(end.value_or(Clock::time_point::max()), progressAt + *bounds.idle);
      // Neither bound is set, so only a completion ends the wait. The WebSocket's reads and writes
      // wait this way.
      if (!end) {
        cv.wait(lock);
        continue;
      }
      if (Clock::now() >= *end) return false;
      cv.wait_until(lock, *end);
    }
    return true;
  }
};

namespace {

// A handle's context: the shared state, and which kind of handle reports.
struct Context {
  // Keeps the shared state alive until the handle's closing notification, even when the Request or
  // WebSocket has been destroyed before it.
  std::shared_ptr<Shared> shared;
  bool socket = false;
};

// Runs on WinHTTP's threads, or inside a WinHTTP call on the caller's own thread. It takes `mu`,
// so no WinHTTP call that may notify can be made while holding that mutex.
void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  if (context == 0) return;  // the session and connection handles carry none
  auto* ctx = reinterpret_cast<Context*>(context);
  if (status == WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING) {
    // The last notification a handle sends: a request handle given up on sends it once WinHTTP
    // has let go of its connection, which may be long after the close was asked for.
    if (!ctx->socket && ctx->shared->closed) ctx->shared->closed->set();
    // This may drop the last reference to the shared state and destroy its mutex, which is why the
    // closing case is dealt with before the lock is taken.
    delete ctx;
    return;
  }
  Shared& s = *ctx->shared;
  std::lock_guard lock(s.mu);
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_RESOLVING_NAME: s.progress(Step::Lookup); break;
    case WINHTTP_CALLBACK_STATUS_NAME_RESOLVED:
    case WINHTTP_CALLBACK_STATUS_CONNECTING_TO_SERVER: s.progress(Step::Connect); break;
    // Over TLS the handshake comes next and the sending notification ends it; on a plain
    // connection the request is written straight away.
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER: s.progress(s.tls ? Step::Handshake : Step::Write); break;
    case WINHTTP_CALLBACK_STATUS_SENDING_REQUEST: s.progress(Step::Write); break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_SENT: s.progress(Step::Await); break;
    // Data is moving, so the idle bound restarts, but the step stays: receive and readSome set
    // whether this is the head or the body.
    case WINHTTP_CALLBACK_STATUS_RECEIVING_RESPONSE:
    case WINHTTP_CALLBACK_STATUS_RESPONSE_RECEIVED: s.progressAt = Clock::now(); break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      // Only remembered here. The call itself fails through the request error that follows, and
      // that is what completes the slot.
      if (info != nullptr && length >= sizeof(DWORD)) s.secureFlags = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE: s.complete(kRequest, 0); break;
    // `info` points at the number of bytes ready to read; zero means the body has ended, which
    // readSome relies on.
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE: s.complete(kRequest, 0, *static_cast<DWORD*>(info)); break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_WRITE_COMPLETE:
      // The same two statuses serve both kinds of handle with different payloads: for a request
      // `length` is the byte count, for a WebSocket `info` is a status structure. The context's
      // `socket` flag tells them apart.
      if (!ctx->socket) {
        s.complete(kRequest, 0, length);
      } else {
        auto* frame = static_cast<WINHTTP_WEB_SOCKET_STATUS*>(info);
        int slot = status == WINHTTP_CALLBACK_STATUS_READ_COMPLETE ? kRead : kWrite;
        s.complete(slot, 0, frame->dwBytesTransferred);
        // Set after complete, yet still under the lock, so a waiting receive sees the byte count
        // and the frame type together.
        s.slots[slot].type = frame->eBufferType;
      }
      break;
    case WINHTTP_CALLBACK_STATUS_CLOSE_COMPLETE: s.complete(kClose, 0); break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      if (!ctx->socket) {
        s.complete(kRequest, static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError);
      } else {
        auto* result = static_cast<WINHTTP_WEB_SOCKET_ASYNC_RESULT*>(info);
        // A read, a write and a close may be pending together, so the error has to go to the
        // operation it names; otherwise a failed write would end the read's wait.
        switch (result->Operation) {
          case WINHTTP_WEB_SOCKET_RECEIVE_OPERATION: s.complete(kRead, result->AsyncResult.dwError); break;
          case WINHTTP_WEB_SOCKET_SEND_OPERATION: s.complete(kWrite, result->AsyncResult.dwError); break;
          case WINHTTP_WEB_SOCKET_CLOSE_OPERATION: s.complete(kClose, result->AsyncResult.dwError); break;
          default: break;
        }
      }
      break;
    default: return;
  }
  // Everyone is woken, since a reader, a writer and a closer may share this condition variable,
  // each waiting for its own slot. Progress alone also wakes them, so that they work out their
  // idle end anew.
  s.cv.notify_all();
}

std::wstring widen(std::string_view text) {
  // MultiByteToWideChar treats a zero length as an error, so empty text is answered here. The
  // first call below only measures, the second converts.
  if (text.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// Header text as WinHTTP hands it over: it widened each byte, so each unit goes back to one.
std::string narrowHeaders(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  // A unit of 0xE9 becomes the single byte 0xE9; one from 0x100 up fits no byte and becomes a
  // question mark.
  for (wchar_t c : text) out.push_back(c < 0x100 ? static_cast<char>(c) : '?');
  return out;
}

// Clears the caller's handle as well, so closing twice does nothing. The destructor depends on
// this after finish has already closed a request that ran out of time.
void closeHandle(HINTERNET& handle) {
  if (handle != nullptr) WinHttpCloseHandle(handle);
  handle = nullptr;
}

// Several flags may be set at once and the first match names the cause: an expired certificate
// from an unknown authority is reported as the unknown authority.
std::string secureCause(DWORD flags, const std::string& host) {
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA) return "certificate signed by unknown authority";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID) return "certificate is not valid for " + host;
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID) return "certificate has expired or is not yet valid";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED) return "certificate has been revoked";
  if (flags & WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT) return "certificate is not valid";
  return "secure channel error";
}

}  // namespace

// The common codes get fixed texts, so that errors read alike whatever the system's language.
// Other codes take the system's message, or "error <code>" when there is none.
std::string cause(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: return "i/o timeout";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "no such host";
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED: return "connection refused";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET: return "connection reset by peer";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE: return "malformed response";
    case ERROR_WINHTTP_OPERATION_CANCELLED: return "operation cancelled";
    case ERROR_WINHTTP_SECURE_INVALID_CA: return "certificate signed by unknown authority";
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID: return "certificate is not valid for the host";
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID: return "certificate has expired or is not yet valid";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: return "secure channel error";
    default: break;
  }
  wchar_t* text = nullptr;
  DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
  // WinHTTP's own codes start at WINHTTP_ERROR_BASE and their texts are in its DLL, not in the
  // system table. The system flag stays set, so that table is still searched when the DLL has no
  // text.
  HMODULE module = code >= WINHTTP_ERROR_BASE ? GetModuleHandleW(L"winhttp.dll") : nullptr;
  if (module != nullptr) flags |= FORMAT_MESSAGE_FROM_HMODULE;
  DWORD n = FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string out;
  if (n > 0 && text != nullptr) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), nullptr, 0, nullptr, nullptr);
    out.resize(static_cast<std::size_t>(size));
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(n), out.data(), size, nullptr, nullptr);
  }
  // FormatMessageW allocated this buffer because of the ALLOCATE_BUFFER flag, and the caller has
  // to release it with LocalFree.
  if (text != nullptr) LocalFree(text);
  // System messages end in a full stop and a line break, which would sit badly inside a longer
  // error: "Access is denied.\r\n" is cut to "Access is denied".
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r' || out.back() == '.' || out.back() == ' '))
    out.pop_back();
  if (out.empty()) return "error " + std::to_string(code);
  return text::lowerFirst(std::move(out));
}

Request::Request() : shared_(std::make_shared<Shared>()) {}

Request::~Request() {
  // The request first: closing it cancels what is in flight.
  closeHandle(request_);
  // Child handles go before their parents: the request, then the connection, then the session.
  closeHandle(connect_);
  closeHandle(session_);
  // Without a handle that carries our context no notification will say it closed.
  if (!watched_ && shared_->closed) shared_->closed->set();
}

// Stored without the lock, and onStatus reads it without one, so it has to be in place before send
// opens the handle that reports.
void Request::reportClosed(std::shared_ptr<ConnectionClosed> closed) { shared_->closed = std::move(closed); }

// Needed before each WinHTTP call that finish waits for, including both calls in readSome, since
// they share one slot. It has to come before the start, as the completion may arrive before the
// starting function returns.
void Request::arm() {
  std::lock_guard lock(shared_->mu);
  shared_->slots[kRequest] = {};
  shared_->progressAt = Clock::now();
}

// `started` is what the WinHTTP function returned. False means that no completion will follow, so
// the error is taken at once instead of being waited for.
Result<DWORD> Request::finish(BOOL started) {
  if (!started) return failure(GetLastError());
  std::unique_lock lock(shared_->mu);
  if (!shared_->await(lock, kRequest, bounds_)) {
    // Closing the handle can run onStatus on this very thread, and failure locks too; holding the
    // mutex over either would deadlock.
    lock.unlock();
    closeHandle(request_);  // cancels the call; its completion lands in the shared state
    return failure(ERROR_WINHTTP_TIMEOUT);
  }
  const Completion done = shared_->slots[kRequest];
  lock.unlock();
  if (done.error != 0) return failure(done.error);
  return done.bytes;
}

void Request::enter(int step) {
  std::lock_guard lock(shared_->mu);
  shared_->step = static_cast<Step>(step);
}

// Words an error from the step reached and the code. A time-out during Step::Connect gives "dial
// tcp <host>:<port>: i/o timeout", the same time-out during Step::Body "read body: i/o timeout".
Error Request::failure(DWORD code) const {
  Step step;
  DWORD flags;
  {
    std::lock_guard lock(shared_->mu);
    step = shared_->step;
    flags = shared_->secureFlags;
  }
  // Some errors say themselves where they happened.
  if (code == ERROR_WINHTTP_NAME_NOT_RESOLVED) step = Step::Lookup;
  // The code outweighs the recorded step, since a notification may not have moved the step yet
  // when the call fails.
  if (code == ERROR_WINHTTP_CANNOT_CONNECT) step = Step::Connect;
  const bool secure = code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_SECURE_CHANNEL_ERROR ||
                      code == ERROR_WINHTTP_SECURE_INVALID_CA || code == ERROR_WINHTTP_SECURE_CERT_CN_INVALID ||
                      code == ERROR_WINHTTP_SECURE_CERT_DATE_INVALID;
  if (secure) step = Step::Handshake;
  // The general secure failure says only that TLS was refused; the flags saved by onStatus hold
  // the reason. The more specific codes explain themselves through cause.
  const std::string why = code == ERROR_WINHTTP_SECURE_FAILURE ? secureCause(flags, url_.host) : cause(code);
  switch (step) {
    case Step::Lookup: return Error{"lookup " + url_.host + ": " + why};
    case Step::Connect: return Error{"dial tcp " + joinHostPort(url_.host, url_.port) + ": " + why};
    case Step::Handshake: return Error{"tls handshake: " + why};
    case Step::Write: return Error{(websocket_ ? "websocket handshake: " : "write request: ") + why};
    case Step::Await:
      if (websocket_) return Error{"websocket handshake: " + why};
      if (code == ERROR_WINHTTP_TIMEOUT) return Error{"timeout awaiting response"};
      return Error{"read response: " + why};
    case Step::Body: break;
  }
  return Error{"read body: " + why};
}

// Checks the port, opens the three handles, sets the options, then sends head and body in one
// call. On an early return the handles opened so far stay in the members, and the destructor
// closes them.
Result<void> Request::send(const Url& url, const OutgoingRequest& request, Bounds bounds, bool upgrade) {
  url_ = url;
  bounds_ = bounds;
  websocket_ = upgrade;
  unsigned long port = 0;
  try {
    std::size_t used = 0;
    port = std::stoul(url.port, &used);
    // stoul stops at the first character that is no digit: "80a" gives 80 with 2 of 3 characters
    // used and is refused, as is "70000" for its range. Text without a number throws and ends up
    // as 0 as well.
    if (used != url.port.size() || port > 65535) port = 0;
  } catch (const std::exception&) {
    port = 0;
  }
  if (port == 0) return Error{"dial tcp " + joinHostPort(url.host, url.port) + ": invalid port"};
  shared_->tls = url.scheme == "https";
  boost::system::error_code literal;
  boost::asio::ip::make_address(url.host, literal);
  shared_->step = literal ? Step::Lookup : Step::Connect;  // an address needs no lookup

  // Directly, never through a proxy, as the Linux build dials.
  session_ = WinHttpOpen(L"kov-driver-control", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                         WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC);
  if (session_ == nullptr) return Error{"net/http: " + cause(GetLastError())};
  // Handles made from the session inherit its callback, so it has to be set before the connection
  // and the request are opened.
  if (WinHttpSetStatusCallback(session_, onStatus, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK)
    return Error{"net/http: " + cause(GetLastError())};
  // Nothing is dialled here: WinHTTP only notes the host and port, and looks up and connects when
  // the request is sent.
  connect_ = WinHttpConnect(session_, widen(url.host).c_str(), static_cast<INTERNET_PORT>(port), 0);
  if (connect_ == nullptr) return failure(GetLastError());
  // The target is passed on as the caller wrote it; without the escape flags WinHTTP could encode
  // characters in it again.
  const DWORD flags =
      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (shared_->tls ? WINHTTP_FLAG_SECURE : 0);
  request_ = WinHttpOpenRequest(connect_, widen(std::string(request.method_string())).c_str(),
                                widen(std::string(request.target())).c_str(), nullptr, WINHTTP_NO_REFERER,
                                WINHTTP_DEFAULT_ACCEPT_TYPES, flags);
  if (request_ == nullptr) return Error{"net/http: " + cause(GetLastError())};
  // The handle's notifications reach the shared state until it closes; the context goes then.
  auto* context = new Context{shared_, false};
  DWORD_PTR value = reinterpret_cast<DWORD_PTR>(context);
  // Set before anything asynchronous starts, so that no completion comes without a context. Once
  // this succeeds the handle owns the context, and onStatus deletes it at the closing
  // notification.
  if (!WinHttpSetOption(request_, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
    delete context;
    return Error{"net/http: " + cause(GetLastError())};
  }
  watched_ = true;
  // As the Linux client: no redirect followed, no cookie kept, no automatic log-in.
  DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION;
  WinHttpSetOption(request_, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled);
  // WinHTTP's own time-outs stand back (0: none), as ours bound every step and cancel what
  // outlasts its bound; with an idle bound they back ours up a second later. A WebSocket keeps
  // none: the relay may be quiet for long.
  const int idle = bounds.idle ? static_cast<int>(bounds.idle->count() + 1000) : 0;
  WinHttpSetTimeouts(request_, idle, idle, idle, idle);
  if (upgrade && !WinHttpSetOption(request_, WINHTTP_OPTION_UPGRADE_TO_WEB_SOCKET, nullptr, 0))
    return Error{"websocket handshake: " + cause(GetLastError())};

  // WinHTTP writes Content-Length itself, from the body's length.
  for (const auto& field : request) {
    if (field.name() == http::field::content_length) continue;
    headers_ += widen(std::string(field.name_string())) + L": " + widen(std::string(field.value())) + L"\r\n";
  }
  // WinHTTP reads the body while the call runs, possibly after this caller has given up, so it
  // gets the copy in the shared state and not the caller's request.
  shared_->body = request.body();
  const auto length = static_cast<DWORD>(shared_->body.size());
  arm();
  auto sent = finish(WinHttpSendRequest(request_, headers_.c_str(), static_cast<DWORD>(headers_.size()),
                                        length == 0 ? WINHTTP_NO_REQUEST_DATA : shared_->body.data(), length,
                                        length, 0));
  if (!sent.ok()) return sent.error();
  return {};
}

Result<StreamHead> Request::receive() {
  // Set before arm and the call, so that a failure from here on is worded as waiting for the
  // response.
  enter(static_cast<int>(Step::Await));
  arm();
  if (auto got = finish(WinHttpReceiveResponse(request_, nullptr)); !got.ok()) return got.error();
  DWORD size = 0;
  // This call has no buffer and is expected to fail; it only fills in the size in bytes. One unit
  // is added for the terminator: 400 bytes give 201 units.
  WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                      &size, WINHTTP_NO_HEADER_INDEX);
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(raw.size() * sizeof(wchar_t));
  if (!WinHttpQueryHeaders(request_, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(), &size,
                           WINHTTP_NO_HEADER_INDEX))
    return Error{"read response: " + cause(GetLastError())};
  raw.resize(size / sizeof(wchar_t));
  std::string head = narrowHeaders(raw);
  while (!head.ends_with("\r\n\r\n")) head += "\r\n";
  // WinHTTP has read the head already; Beast's parser gives the same view of it as on Linux.
  http::response_parser<http::empty_body> parser;
  // The limit is raised to the head's own size, so that Beast's default does not refuse a long
  // head WinHTTP has already accepted.
  parser.header_limit(static_cast<std::uint32_t>(head.size()));
  boost::system::error_code ec;
  parser.put(boost::asio::buffer(head), ec);
  if (!parser.is_header_done()) return Error{"read response: malformed HTTP response"};
  enter(static_cast<int>(Step::Body));
  return makeHead(parser.get(), parser.content_length());
}

// Asks how much is ready, then reads at most that much. The view points into the shared buffer and
// holds only until the next readSome or the end of the request.
Result<std::string_view> Request::readSome(std::size_t buffer) {
  arm();
  auto available = finish(WinHttpQueryDataAvailable(request_, nullptr));
  if (!available.ok()) return available.error();
  if (*available == 0) return std::string_view();
  // With 8192 bytes ready and a buffer of 4096 this reads 4096 and leaves the rest for the next
  // call. A buffer of 0 counts as 1, since an empty piece would look like the end of the body.
  const DWORD want = static_cast<DWORD>(std::min<std::size_t>(*available, std::max<std::size_t>(buffer, 1)));
  if (shared_->piece.size() < want) shared_->piece.resize(want);
  arm();
  auto read = finish(WinHttpReadData(request_, shared_->piece.data(), want, nullptr));
  if (!read.ok()) return read.error();
  return std::string_view(shared_->piece.data(), *read);
}

Result<std::unique_ptr<WebSocket>> Request::upgrade() {
  // The socket handle gets a context of its own, marked as a socket, so that its notifications go
  // to the read, write and close slots. The request's context goes separately, when that handle
  // closes.
  auto* context = new Context{shared_, true};
  HINTERNET socket = WinHttpWebSocketCompleteUpgrade(request_, reinterpret_cast<DWORD_PTR>(context));
  if (socket == nullptr) {
    delete context;
    return Error{"websocket handshake: " + cause(GetLastError())};
  }
  closeHandle(request_);
  // WinHTTP sends no pings of its own asking; its keep-alive frames, as often as it allows, make
  // the system find a link that died without a close within about a minute instead of never.
  DWORD keepAliveMs = WINHTTP_WEB_SOCKET_MIN_KEEPALIVE_VALUE;
  WinHttpSetOption(socket, WINHTTP_OPTION_WEB_SOCKET_KEEPALIVE_INTERVAL, &keepAliveMs, sizeof keepAliveMs);
  // The session and connection change owner here and the request's members become null, so its
  // destructor does not close them under the WebSocket.
  return std::unique_ptr<WebSocket>(
      new WebSocket(shared_, std::exchange(session_, nullptr), std::exchange(connect_, nullptr), socket));
}

WebSocket::WebSocket(std::shared_ptr<Shared> shared, HINTERNET session, HINTERNET connect, HINTERNET socket)
    : shared_(std::move(shared)), session_(session), connect_(connect), socket_(socket) {}

// Ends the connection without a closing handshake; call close first when the peer should get a
// close code.
WebSocket::~WebSocket() { abort(); }

// One receive at a time, as all of them share the read slot. `into` has to stay valid until this
// returns, because WinHTTP writes straight into it.
Result<WebSocket::Frame> WebSocket::receive(char* into, std::size_t size) {
  HINTERNET socket = socket_.load();
  if (socket == nullptr) return Error{"use of closed network connection"};
  {
    std::lock_guard lock(shared_->mu);
    shared_->slots[kRead] = {};
  }
  DWORD error = WinHttpWebSocketReceive(socket, into, static_cast<DWORD>(size), nullptr, nullptr);
  if (error != NO_ERROR) return Error{cause(error)};
  std::unique_lock lock(shared_->mu);
  // Without bounds this returns only once the slot is filled: by data, a close frame, a failure,
  // or the error that abort causes by closing the handle.
  shared_->await(lock, kRead, {});
  const Completion done = shared_->slots[kRead];
  if (done.error != 0) return Error{cause(done.error)};
  Frame frame;
  frame.bytes = done.bytes;
  frame.close = done.type == WINHTTP_WEB_SOCKET_CLOSE_BUFFER_TYPE;
  // The fragment types leave `end` false. A message larger than `size` comes in several such
  // pieces, and the last one carries a whole-message type.
  frame.end = done.type == WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE ||
              done.type == WINHTTP_WEB_SOCKET_BINARY_MESSAGE_BUFFER_TYPE;
  return frame;
}

// Sends `text` as one complete text message and waits until WinHTTP is done with the memory, so
// the caller's view need not outlive the call. One send at a time, as they share the write slot.
Result<void> WebSocket::send(std::string_view text) {
  HINTERNET socket = socket_.load();
  if (socket == nullptr) return Error{"use of closed network connection"};
  {
    std::lock_guard lock(shared_->mu);
    shared_->slots[kWrite] = {};
  }
  DWORD error = WinHttpWebSocketSend(socket, WINHTTP_WEB_SOCKET_UTF8_MESSAGE_BUFFER_TYPE,
                                     const_cast<char*>(text.data()), static_cast<DWORD>(text.size()));
  if (error != NO_ERROR) return Error{cause(error)};
  std::unique_lock lock(shared_->mu);
  shared_->await(lock, kWrite, {});
  if (shared_->slots[kWrite].error != 0) return Error{cause(shared_->slots[kWrite].error)};
  return {};
}

void WebSocket::close(unsigned short code, std::chrono::milliseconds timeout) {
  HINTERNET socket = socket_.load();
  if (socket == nullptr) return;
  DWORD seconds = static_cast<DWORD>(std::max<std::int64_t>(1, timeout.count() / 1000));
  WinHttpSetOption(socket, WINHTTP_OPTION_WEB_SOCKET_CLOSE_TIMEOUT, &seconds, sizeof seconds);
  {
    std::lock_guard lock(shared_->mu);
    shared_->slots[kClose] = {};
  }
  if (WinHttpWebSocketClose(socket, code, nullptr, 0) == NO_ERROR) {
    std::unique_lock lock(shared_->mu);
    // The outcome is not looked at: whether the peer answered, failed or let the time run out,
    // abort follows and releases the handles.
    shared_->await(lock, kClose, Bounds{Clock::now() + timeout, std::nullopt});
  }
  abort();
}

// Each exchange hands a handle to just one caller, so close, abort and the destructor may overlap
// without closing it twice.
void WebSocket::abort() {
  // Closing the handle cancels what waits on it; the waiting calls return with an error.
  if (HINTERNET socket = socket_.exchange(nullptr)) WinHttpCloseHandle(socket);
  if (HINTERNET connect = connect_.exchange(nullptr)) WinHttpCloseHandle(connect);
  if (HINTERNET session = session_.exchange(nullptr)) WinHttpCloseHandle(session);
}

}  // namespace kov::net::winhttp
