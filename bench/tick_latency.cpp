// The time from the game's block being written to a page receiving the `hud_telemetry` built
// from it, measured on the running application. The program plays the game: it writes whole
// frames into a block of its own at the game's rate (50 a second), each carrying a new marker
// in the player's engine speed, and notes when each write ended. It starts the application
// headless on that block, connects WebSocket pages, and takes for every page the first
// `hud_telemetry` that carries each marker. Prints p50, p99 and the maximum beside the target.
//   tick_latency APP [SECONDS] [PAGES]      default 60 seconds, 3 pages
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "game/lmu_layout.hpp"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using Clock = std::chrono::steady_clock;
using tcp = asio::ip::tcp;

constexpr auto kWritePeriod = std::chrono::milliseconds(20);
constexpr double kTargetP99Ms = 40;

unsigned short freePort() {
  asio::io_context ioc;
  tcp::acceptor a(ioc, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// The block as the game publishes it, with one car: the player's.
class Block {
 public:
  explicit Block(std::string name) : name_(std::move(name)) {
    fd_ = ::shm_open(("/" + name_).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd_ < 0 || ::ftruncate(fd_, kov::game::kBlockSize) != 0) throw std::runtime_error("block: " + name_);
    void* p = ::mmap(nullptr, kov::game::kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (p == MAP_FAILED) throw std::runtime_error("block: map");
    view_ = static_cast<kov::game::LMUObjectOut*>(p);
    frame_ = std::make_unique<kov::game::LMUObjectOut>();
    std::memset(static_cast<void*>(frame_.get()), 0, sizeof *frame_);
    frame_->Scoring.ScoringInfo.NumVehicles = 1;
    frame_->Scoring.VehScoringInfo[0].IsPlayer.raw = 1;
    frame_->Telemetry.TelemInfo[0].EngineMaxRPM = 9000;
  }
  ~Block() {
    ::munmap(view_, kov::game::kBlockSize);
    ::close(fd_);
    ::shm_unlink(("/" + name_).c_str());
  }
  // One whole frame carrying `marker`, copied in as the game does.
  void write(int marker) {
    frame_->Telemetry.TelemInfo[0].EngineRPM = marker;
    std::memcpy(static_cast<void*>(view_), frame_.get(), kov::game::kBlockSize);
  }

 private:
  std::string name_;
  int fd_ = -1;
  kov::game::LMUObjectOut* view_ = nullptr;
  std::unique_ptr<kov::game::LMUObjectOut> frame_;
};

// The engine speed of a `hud_telemetry` message, or -1.
int markerOf(const std::string& message) {
  if (message.find("\"type\":\"hud_telemetry\"") == std::string::npos) return -1;
  std::size_t at = message.find("\"rpm\":");
  return at == std::string::npos ? -1 : std::atoi(message.c_str() + at + 6);
}

double percentile(const std::vector<double>& sorted, double p) {
  if (sorted.empty()) return 0;
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1) + 0.5);
  return sorted[std::min(i, sorted.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: tick_latency APP [SECONDS] [PAGES]\n");
    return 2;
  }
  const std::string app = std::filesystem::absolute(argv[1]).string();  // the program runs in its own folder
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  const int pages = argc > 3 ? std::atoi(argv[3]) : 3;

  const std::string shm = "kov_latency_" + std::to_string(::getpid());
  Block block(shm);
  block.write(0);
  char dir[] = "/tmp/kov-latency-XXXXXX";
  if (::mkdtemp(dir) == nullptr) return 1;
  const unsigned short port = freePort();
  const std::string nowhere = "http://127.0.0.1:" + std::to_string(freePort());  // no game REST, no league
  std::vector<std::string> args = {app,         "--headless",      "--port",   std::to_string(port),
                                   "--shm-name", shm,              "--game-rest", nowhere,
                                   "--league-server", nowhere,     "--data-dir", std::string(dir) + "/data"};
  std::vector<char*> argvApp;
  for (auto& a : args) argvApp.push_back(a.data());
  argvApp.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 1, (std::string(dir) + "/app.out").c_str(), O_WRONLY | O_CREAT, 0600);
  posix_spawn_file_actions_adddup2(&files, 1, 2);
  if (::chdir(dir) != 0) return 1;
  pid_t pid = 0;
  if (posix_spawn(&pid, app.c_str(), &files, nullptr, argvApp.data(), environ) != 0) {
    std::fprintf(stderr, "tick_latency: cannot start %s\n", app.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }

  // Marker n was written at writtenAt[n] (nanoseconds of the steady clock, 0 = not yet).
  const int markers = seconds * 1000 / static_cast<int>(kWritePeriod.count()) + 100;
  std::vector<std::atomic<std::int64_t>> writtenAt(static_cast<std::size_t>(markers) + 1);
  std::atomic<bool> measuring{false}, done{false};
  std::mutex mu;
  std::vector<double> latenciesMs;

  std::vector<std::thread> readers;
  std::vector<std::unique_ptr<asio::io_context>> contexts;
  std::vector<std::unique_ptr<beast::websocket::stream<tcp::socket>>> sockets;
  for (int i = 0; i < pages; ++i) {
    contexts.push_back(std::make_unique<asio::io_context>());
    auto ws = std::make_unique<beast::websocket::stream<tcp::socket>>(*contexts.back());
    for (int attempt = 0;; ++attempt) {
      boost::system::error_code ec;
      ws->next_layer().connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
      if (!ec) break;
      ws->next_layer().close();
      if (attempt > 300) {
        std::fprintf(stderr, "tick_latency: the application does not listen (see %s/app.out)\n", dir);
        ::kill(pid, SIGTERM);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ws->handshake("127.0.0.1:" + std::to_string(port), "/ws");
    sockets.push_back(std::move(ws));
  }
  for (auto& ws : sockets) {
    readers.emplace_back([&, s = ws.get()] {
      beast::flat_buffer buffer;
      int last = -1;
      std::vector<double> mine;
      boost::system::error_code ec;
      while (!done) {
        s->read(buffer, ec);
        if (ec) break;
        const auto at = Clock::now().time_since_epoch().count();
        const int marker = markerOf(beast::buffers_to_string(buffer.data()));
        buffer.consume(buffer.size());
        if (marker < 0 || marker == last || marker > markers) continue;
        last = marker;
        const std::int64_t written = writtenAt[static_cast<std::size_t>(marker)].load();
        if (measuring && written != 0) mine.push_back(static_cast<double>(at - written) / 1e6);
      }
      std::lock_guard lock(mu);
      latenciesMs.insert(latenciesMs.end(), mine.begin(), mine.end());
    });
  }

  // Writes at the game's rate for a short warm-up, then for the measured time.
  auto next = Clock::now();
  const auto warmupEnd = next + std::chrono::seconds(2);
  const auto end = warmupEnd + std::chrono::seconds(seconds);
  for (int n = 1; n <= markers && Clock::now() < end; ++n) {
    next += kWritePeriod;
    std::this_thread::sleep_until(next);
    if (!measuring && Clock::now() >= warmupEnd) measuring = true;
    block.write(n);
    writtenAt[static_cast<std::size_t>(n)].store(Clock::now().time_since_epoch().count());
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the last ticks' messages
  done = true;
  ::kill(pid, SIGTERM);
  for (auto& ws : sockets) {
    boost::system::error_code ec;
    ws->next_layer().shutdown(tcp::socket::shutdown_both, ec);
  }
  for (auto& t : readers) t.join();
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::filesystem::remove_all(dir);

  std::sort(latenciesMs.begin(), latenciesMs.end());
  const double p99 = percentile(latenciesMs, 0.99);
  std::printf("tick_latency: %s, %d pages, %d s: %zu messages with a new block\n", app.c_str(), pages, seconds,
              latenciesMs.size());
  std::printf("tick_latency: block written -> page has its hud_telemetry: p50 %.1f ms, p99 %.1f ms, max %.1f ms "
              "(target p99 under %.0f ms: %s)\n",
              percentile(latenciesMs, 0.5), p99, latenciesMs.empty() ? 0 : latenciesMs.back(), kTargetP99Ms,
              !latenciesMs.empty() && p99 < kTargetP99Ms ? "met" : "missed");
  return latenciesMs.empty() ? 1 : 0;
}
