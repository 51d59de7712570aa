#pragma once
// The network thread: the one thread that runs the network io_context, and the ticks of the
// poll loop between its handlers. The wait for the next network event ends at the next tick, so
// a tick costs one wake-up and one system call (the event wait); a timer object, re-armed after
// every expiry, costs two more. A tick runs on the thread like any handler: what it sends to a
// page starts its write there and then. Ticks keep their phase; ticks missed while a pass or a
// handler ran late are dropped, never made up. A tick that has nothing to do on the next few
// periods says so, and the thread sleeps through them until `sooner` is called.
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <functional>

namespace kov::net {

class NetworkThread {
 public:
  using Clock = std::chrono::steady_clock;
  // Returns in how many periods it wants to run again: 1 for the next one, at least 1.
  using Tick = std::function<unsigned(Clock::time_point now)>;

  explicit NetworkThread(boost::asio::io_context& ioc) : ioc_(ioc) {}

  // Calls `tick(now)` on the network thread on the boundaries of `period`, the first one
  // `period` after the thread starts. Set before start.
  void every(Clock::duration period, Tick tick);

  // Brings the next tick forward to the next period boundary, when a tick asked to skip some;
  // from any thread (off the network thread it is handed to it).
  void sooner();

  // Starts the thread; it runs for the life of the process.
  void start();

  // Runs the io_context and the ticks on the calling thread until the io_context stops.
  void run();

  // Whether the calling thread is running a network thread's loop.
  static bool current();

 private:
  boost::asio::io_context& ioc_;
  Clock::duration period_{};
  Tick tick_;
  // The network thread's own: the boundary of the last tick and the time of the next.
  Clock::time_point last_{};
  Clock::time_point next_{};
};

}  // namespace kov::net
