// broadcast fan-out: messages per second from the hub to 1, 3 and 20 connected pages, for a
// 300-byte (telemetry-sized) and a 100 KB (large state) message, beside a baseline of the same
// bytes written to one raw loopback TCP socket. Each iteration sends one burst and waits until
// every page has it all; a burst stays well under the queue at which the hub drops a page that
// stopped reading, so the figures measure delivery, not that guard.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <thread>

#include "core/hub.hpp"
#include "core/ws_session.hpp"
#include "net/http_server.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
constexpr std::size_t kBurstBytes = 2u << 20;  // well under a page's queue bound

// Messages per iteration: up to 200, fewer for large messages.
int batchFor(std::size_t size) { return static_cast<int>(std::clamp<std::size_t>(kBurstBytes / size, 1, 200)); }

struct Server {
  asio::io_context ioc;
  kov::core::Hub hub;
  kov::net::Router router;
  std::unique_ptr<kov::net::HttpServer> http;
  std::vector<std::thread> threads;
  asio::executor_work_guard<asio::io_context::executor_type> work{ioc.get_executor()};

  Server() {
    router.upgrade("/ws", kov::core::wsUpgradeRoute(hub));
    kov::net::ServerOptions o;
    o.port = 0;
    http = std::make_unique<kov::net::HttpServer>(ioc, o);
    if (!http->listen().ok()) std::abort();
    http->serve(std::shared_ptr<const kov::net::Router>(&router, [](const kov::net::Router*) {}));
    for (int i = 0; i < 2; ++i) threads.emplace_back([this] { ioc.run(); });
  }
  static Server& get() {
    static Server* s = new Server;  // lives until the process ends, like the application's
    return *s;
  }
};

// A page: a blocking WebSocket reader on its own thread counting whole messages.
struct Page {
  asio::io_context ioc;
  beast::websocket::stream<tcp::socket> ws{ioc};
  std::atomic<long> received{0};
  std::atomic<bool> closed{false};
  std::thread reader;

  explicit Page(unsigned short port) {
    ws.next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
    ws.handshake("127.0.0.1:" + std::to_string(port), "/ws");
    reader = std::thread([this] {
      beast::flat_buffer b;
      beast::error_code ec;
      for (;;) {
        ws.read(b, ec);
        if (ec) {
          closed.store(true);
          return;
        }
        b.consume(b.size());
        received.fetch_add(1, std::memory_order_relaxed);
      }
    });
  }
  ~Page() {
    beast::error_code ec;
    ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    reader.join();
  }
};

void BM_Broadcast(benchmark::State& state) {
  Server& server = Server::get();
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const int clients = static_cast<int>(state.range(1));
  std::vector<std::unique_ptr<Page>> pages;
  for (int i = 0; i < clients; ++i) pages.push_back(std::make_unique<Page>(server.http->port()));
  while (server.hub.clientCount() < static_cast<std::size_t>(clients)) std::this_thread::yield();
  auto message = kov::core::makeMessage(std::string(size, 'x'));
  const int batch = batchFor(size);
  long target = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) server.hub.broadcast(message);
    target += batch;
    for (auto& p : pages) {
      while (p->received.load(std::memory_order_relaxed) < target) {
        if (p->closed.load()) {
          state.SkipWithError("a page was closed before it had every message");
          break;
        }
        std::this_thread::yield();
      }
    }
    if (state.error_occurred()) break;
  }
  state.SetItemsProcessed(state.iterations() * batch);  // broadcasts per second
  state.SetBytesProcessed(state.iterations() * batch * static_cast<long>(size) * clients);
  pages.clear();
  while (server.hub.clientCount() != 0) std::this_thread::yield();
}

// The floor: the same bytes, once, down one raw loopback socket.
void BM_RawSocketBaseline(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  asio::io_context ioc;
  tcp::acceptor acceptor(ioc, {asio::ip::make_address("127.0.0.1"), 0});
  tcp::socket writer(ioc), readerSocket(ioc);
  writer.connect(acceptor.local_endpoint());
  acceptor.accept(readerSocket);
  std::atomic<long> bytes{0};
  std::thread reader([&] {
    std::vector<char> buf(1 << 16);
    boost::system::error_code ec;
    for (;;) {
      std::size_t n = readerSocket.read_some(asio::buffer(buf), ec);
      if (ec) return;
      bytes.fetch_add(static_cast<long>(n), std::memory_order_relaxed);
    }
  });
  std::string message(size, 'x');
  const int batch = batchFor(size);
  long target = 0;
  for (auto _ : state) {
    for (int i = 0; i < batch; ++i) asio::write(writer, asio::buffer(message));
    target += batch * static_cast<long>(size);
    while (bytes.load(std::memory_order_relaxed) < target) std::this_thread::yield();
  }
  state.SetItemsProcessed(state.iterations() * batch);
  state.SetBytesProcessed(state.iterations() * batch * static_cast<long>(size));
  writer.shutdown(tcp::socket::shutdown_both);
  reader.join();
}

BENCHMARK(BM_RawSocketBaseline)->Arg(300)->Arg(100000)->UseRealTime();
BENCHMARK(BM_Broadcast)
    ->ArgsProduct({{300, 100000}, {1, 3, 20}})
    ->ArgNames({"bytes", "pages"})
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
