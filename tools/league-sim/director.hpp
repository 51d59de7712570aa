#pragma once
// The scripted race director: a timeline of relay messages, each sent to every connected driver
// at its moment (seconds from the start), optionally repeated after the last one.
//
// A timeline file is a JSON array of {"at": seconds, "message": value}; an object or array
// message is sent as compact JSON, a string message as the text it holds (so a test can script
// text that is not JSON).
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "sim_state.hpp"

namespace kov::sim {

struct TimelineEvent {
  std::chrono::milliseconds at{0};
  std::string message;
};

Result<std::vector<TimelineEvent>> parseTimeline(std::string_view text);
// The built-in demo: a qualifying session, every flag in turn, a penalty and a relay state.
std::vector<TimelineEvent> demoTimeline();

class Director : public std::enable_shared_from_this<Director> {
 public:
  // `loopGap`: the pause after the last event before the timeline starts again; none = once.
  Director(boost::asio::io_context& ioc, SimState& state, std::vector<TimelineEvent> timeline,
           std::optional<std::chrono::milliseconds> loopGap);
  void run();

 private:
  void schedule();
  void on_timer(boost::system::error_code ec);

  SimState& state_;
  std::vector<TimelineEvent> timeline_;
  std::optional<std::chrono::milliseconds> loopGap_;
  boost::asio::steady_timer timer_;
  std::chrono::steady_clock::time_point start_;
  std::size_t next_ = 0;
};

}  // namespace kov::sim
