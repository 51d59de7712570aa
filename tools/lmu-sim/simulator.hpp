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
#include <type_traits>

#include <boost/json/object.hpp>

#include "session.hpp"
#include "shared_block.hpp"

namespace lmusim {

class Simulator {
 public:
  Simulator(Session session, SharedBlock block, double rateHz);
  ~Simulator();  // stops the frame thread

  void start();  // writes the first frame at once, then one per period

  // Runs `f(session)` between frames and publishes its effect at once, so whoever sent a
  // command finds it in the block as soon as the command is answered.
  template <class F>
  auto withSession(F&& f) {
    std::lock_guard lock(mu_);
    if constexpr (std::is_void_v<decltype(f(session_))>) {
      f(session_);
      frame(0);
    } else {
      auto result = f(session_);
      frame(0);
      return result;
    }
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
