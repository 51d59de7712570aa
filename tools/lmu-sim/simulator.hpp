#pragma once
// The running game: the session, the block it is written into at a fixed rate on a thread of
// its own, and the switches of the control commands. One lock serialises the frame thread and
// the commands, so a command lands between two whole frames.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <boost/json/object.hpp>

#include "session.hpp"
#include "shared_block.hpp"

namespace lmusim {

class Simulator {
 public:
  Simulator(Session session, SharedBlock block, double rateHz);
  ~Simulator();  // stops the frame thread

  void start();  // writes the first frame at once, then one per period

  // Runs `f(session)` between frames.
  template <class F>
  auto withSession(F&& f) {
    std::lock_guard lock(mu_);
    return f(session_);
  }

  // The game closed (false) or back (true): the block keeps its last contents meanwhile.
  void setRunning(bool running);
  bool running() const;
  kov::Result<void> resizeBlock(std::size_t bytes);
  boost::json::object status() const;

 private:
  void loop();
  void frame(double dt);

  mutable std::mutex mu_;
  Session session_;
  SharedBlock block_;
  std::unique_ptr<kov::game::LMUObjectOut> scratch_;  // the next frame, built off the mapping
  bool running_ = true;
  std::chrono::nanoseconds period_;
  std::atomic<bool> quit_{false};
  std::condition_variable wake_;
  std::thread thread_;
};

}  // namespace lmusim
