#include "simulator.hpp"

namespace lmusim {

Simulator::Simulator(Session session, SharedBlock block, double rateHz)
    : session_(std::move(session)),
      block_(std::move(block)),
      scratch_(std::make_unique<kov::game::LMUObjectOut>()),
      period_(std::chrono::nanoseconds(static_cast<long long>(1e9 / rateHz))) {}

Simulator::~Simulator() {
  quit_ = true;
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Simulator::start() {
  {
    std::lock_guard lock(mu_);
    frame(0);
  }
  thread_ = std::thread([this] { loop(); });
}

void Simulator::loop() {
  using clock = std::chrono::steady_clock;
  auto last = clock::now();
  auto next = last + period_;
  std::unique_lock lock(mu_);
  while (!quit_) {
    wake_.wait_until(lock, next, [this] { return quit_.load(); });
    if (quit_) break;
    auto now = clock::now();
    // A stall (a stopped process, a slow machine) is not replayed as one huge step.
    double dt = std::min(0.25, std::chrono::duration<double>(now - last).count());
    last = now;
    next += period_;
    if (next < now) next = now + period_;
    frame(dt);
  }
}

void Simulator::frame(double dt) {
  if (!running_) return;
  session_.advance(dt);
  // The frame is built aside and copied in whole, so a reader sees at most one copy in flight
  // rather than a block rewritten field by field.
  session_.fill(*scratch_);
  block_.write(*scratch_);
}

void Simulator::setRunning(bool running) {
  std::lock_guard lock(mu_);
  running_ = running;
}

bool Simulator::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

kov::Result<void> Simulator::resizeBlock(std::size_t bytes) {
  std::lock_guard lock(mu_);
  kov::Result<void> r = block_.resize(bytes);
  if (r) frame(0);  // a block given back its size holds a whole frame at once
  return r;
}

boost::json::object Simulator::status() const {
  std::lock_guard lock(mu_);
  boost::json::object o = session_.status();
  o["running"] = running_;
  o["blockBytes"] = block_.size();
  return o;
}

}  // namespace lmusim
