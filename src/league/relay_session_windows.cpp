// The relay connection on Windows: WinHTTP's WebSocket, dialled directly. The dial and the reads
// run on a thread of the connection's and the writes on a second one, since WinHTTP's calls
// block here; everything the hub sees happens on the io_context, one step at a time, as on
// Linux. The session holds no strand: a thread that outlives the context must not hold one.
#include <boost/asio/execution_context.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

#include "league/relay_session.hpp"
#include "net/http_exchange.hpp"
#include "net/winhttp.hpp"

namespace kov::league {
namespace {

namespace asio = boost::asio;

class WinHttpRelaySession;

// Ties the connections' threads to the io_context's life: once the context shuts down nothing
// more is posted to it, and every open connection is cut, so its threads end without touching
// the hub.
class RelayThreads : public asio::execution_context::service {
 public:
  using key_type = RelayThreads;
  static inline asio::execution_context::id id;

  struct State {
    std::mutex mu;
    bool down = false;
    std::set<WinHttpRelaySession*> live;
  };

  explicit RelayThreads(asio::execution_context& context)
      : asio::execution_context::service(context), state_(std::make_shared<State>()) {}
  std::shared_ptr<State> state() const { return state_; }

 private:
  void shutdown() override;
  std::shared_ptr<State> state_;
};

class WinHttpRelaySession : public RelaySession, public std::enable_shared_from_this<WinHttpRelaySession> {
 public:
  WinHttpRelaySession(asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, const RelayAddress& address,
                      std::chrono::milliseconds handshakeTimeout, std::function<void()> onClosed)
      : RelaySession(hub, clock, address, std::move(onClosed)),
        executor_(ioc.get_executor()),
        threads_(asio::use_service<RelayThreads>(ioc).state()),
        deadline_(std::chrono::steady_clock::now() + handshakeTimeout) {
    std::lock_guard lock(threads_->mu);
    threads_->live.insert(this);
  }

  ~WinHttpRelaySession() override {
    std::lock_guard lock(threads_->mu);
    threads_->live.erase(this);
  }

  void run() {
    std::thread([self = shared_from_this()] { self->connection(); }).detach();
  }

  void send(core::Message message) override {  // any thread
    asio::post(executor_, [self = shared_from_this(), m = std::move(message)]() mutable {
      std::lock_guard lock(self->steps_);
      if (self->enqueue(std::move(m))) self->do_write();
    });
  }

  // Ends the connection at once: whatever waits on it returns.
  void cut() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    if (socket_) socket_->abort();
    wake_.notify_all();
  }

 private:
  // Runs `f` on the io_context, after the steps posted before it, unless the context has shut down.
  template <class F>
  void post(F f) {
    std::lock_guard lock(threads_->mu);
    if (threads_->down) return;
    asio::post(executor_, [self = shared_from_this(), f = std::move(f)]() mutable {
      std::lock_guard steps(self->steps_);
      f();
    });
  }

  // The connection's thread: the dial, then the read loop.
  void connection() {
    auto socket = dial();
    if (!socket.ok()) return post([this, e = socket.error().text] { dialFailed(e); });
    {
      std::lock_guard lock(mu_);
      socket_ = std::move(*socket);
      if (stopping_) socket_->abort();
    }
    post([this] { opened(shared_from_this()); });
    std::thread writer([this] { writes(); });
    read_loop();
    cut();
    writer.join();
    post([this] { ended(); });
  }

  Result<std::unique_ptr<net::winhttp::WebSocket>> dial() {
    net::Url url;
    url.scheme = address().tls ? "https" : "http";
    url.host = address().host;
    url.port = address().port;
    url.authority = address().authority;
    url.target = address().target;
    auto request = net::makeRequest(url, net::ClientRequest{});
    if (!request.ok()) return request.error();
    net::winhttp::Request handshake;
    if (auto sent = handshake.send(url, *request, net::winhttp::Bounds{deadline_, std::nullopt}, true); !sent.ok())
      return sent.error();
    auto head = handshake.receive();
    if (!head.ok()) return head.error();
    if (head->status != 101) return Error{"websocket handshake: the WebSocket handshake was declined by the remote peer"};
    return handshake.upgrade();
  }

  // Reads messages until the connection ends; a message over the limit is refused and ends it
  // with a closing handshake, as on Linux.
  void read_loop() {
    constexpr std::size_t kPiece = 64u << 10;
    std::string message;
    for (;;) {
      // At most one byte past the limit is ever held.
      const std::size_t room = std::min(kPiece, core::kMaxMessageBytes + 1 - message.size());
      const std::size_t at = message.size();
      message.resize(at + room);
      auto frame = socket_->receive(message.data() + at, room);
      if (!frame.ok()) return;
      message.resize(at + frame->bytes);
      if (frame->close) return socket_->close(1000, kClosingTimeout);
      if (message.size() > core::kMaxMessageBytes) {
        post([this] { refused(); });
        return socket_->close(1009, kClosingTimeout);  // "message too big"
      }
      if (!frame->end) continue;
      post([this, m = std::move(message)]() mutable { received(std::move(m)); });
      message.clear();
    }
  }

  // On the io_context: hands the next message to the writing thread.
  void do_write() {
    std::lock_guard lock(mu_);
    writing_ = nextToWrite();
    wake_.notify_all();
  }

  // The writing thread: one message at a time, each completion reported to the io_context.
  void writes() {
    for (;;) {
      core::Message message;
      {
        std::unique_lock lock(mu_);
        wake_.wait(lock, [&] { return stopping_ || writing_; });
        if (stopping_) return;
        message = std::exchange(writing_, nullptr);
      }
      const bool ok = socket_->send(*message).ok();
      post([this, ok] { on_write(ok); });
    }
  }

  void on_write(bool ok) {
    if (written(ok)) do_write();
  }

  asio::io_context::executor_type executor_;
  std::mutex steps_;  // one step at a time when several threads run the context
  std::shared_ptr<RelayThreads::State> threads_;
  const std::chrono::steady_clock::time_point deadline_;
  std::mutex mu_;  // guards the three below
  std::condition_variable wake_;
  std::unique_ptr<net::winhttp::WebSocket> socket_;
  core::Message writing_;  // the next message for the writing thread
  bool stopping_ = false;
};

void RelayThreads::shutdown() {
  std::lock_guard lock(state_->mu);
  state_->down = true;
  for (WinHttpRelaySession* session : state_->live) session->cut();
}

}  // namespace

void dialRelay(asio::io_context& ioc, core::Hub& hub, core::RelayClock& clock, const RelayAddress& address,
               const RelayTimings& timings, std::function<void()> onClosed) {
  std::make_shared<WinHttpRelaySession>(ioc, hub, clock, address, timings.handshake, std::move(onClosed))->run();
}

}  // namespace kov::league
