#pragma once
// Sign-up and class change: one HTTP request each to the league server, reported to every page
// as `signup_result` / `change_class_result`. The sign-up key travels only in the request
// header; it is never logged, put in a message or in an error text.
#include <chrono>
#include <memory>
#include <string>

#include "base/worker_pool.hpp"
#include "core/hub.hpp"
#include "league/runs_store.hpp"

namespace kov::league {

struct LeagueServer {
  std::string base;       // scheme, host and port, no trailing slash
  std::string signupKey;  // the X-KOV-Signup-Key value
  std::chrono::milliseconds timeout{std::chrono::seconds(15)};  // the whole exchange
};

inline constexpr std::size_t kRejectionBodyLimit = 2048;

std::string signupResultMessage(bool ok, std::string_view reason, bool rejected);
std::string changeClassResultMessage(bool ok, std::string_view reason);

// One whole sign-up or class change on the calling thread; returns the result message.
std::string submitSignupNow(const LeagueServer& server, std::string_view message);
std::string changeClassNow(const LeagueServer& server, RunsStore& runs, std::string_view message);

// The hub's sign-up tasks: each call runs on a worker of `pool` and broadcasts its result. A
// request the pool cannot take is logged and answered at once as failed, its error as reason.
class SignupTasks : public core::LeagueTasks, public std::enable_shared_from_this<SignupTasks> {
 public:
  SignupTasks(core::Hub& hub, RunsStore& runs, LeagueServer server, WorkerPool& pool)
      : hub_(hub), runs_(runs), server_(std::move(server)), pool_(pool) {}
  void submitSignup(std::string message) override;
  void changeClass(std::string message) override;

 private:
  core::Hub& hub_;
  RunsStore& runs_;
  const LeagueServer server_;
  WorkerPool& pool_;
};

// A Go-style quoted string: double quotes, escapes for quotes, backslashes and anything not
// printable, so a name in a log line always reads as one token.
std::string quotedText(std::string_view text);

}  // namespace kov::league
