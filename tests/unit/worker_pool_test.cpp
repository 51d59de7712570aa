// The bounded worker pool, the shared run of a slow job on it, and the sign-up tasks that run on
// it: a request it cannot take is answered at once as failed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>

#include "base/single_flight.hpp"
#include "base/worker_pool.hpp"
#include "league/signup.hpp"
#include "support/process.hpp"

namespace kov {
namespace {

using namespace std::chrono_literals;

// Tasks that wait until the test lets them go. Declared before the pool; its Release after the
// pool, so that the tasks are let go before the pool waits for them, whatever the test's end.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  std::once_flag once;
  std::atomic<int> running = 0, done = 0;
  void release() { std::call_once(once, [this] { open.set_value(); }); }
  std::function<void()> task() {
    return [this] {
      ++running;
      opened.wait();
      ++done;
    };
  }
  struct Release {
    Gate& gate;
    ~Release() { gate.release(); }
  };
};

TEST(WorkerPool, RunsOnAFewWorkersQueuesAFewMoreAndRefusesTheRest) {
  Gate gate;
  WorkerPool pool("league server", 2, 3);
  Gate::Release release{gate};
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(pool.submit(gate.task()).ok()) << i;
  ASSERT_TRUE(test::eventually([&] { return gate.running == 2; }));

  Result<void> refused = pool.submit([] {});
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text, "league server: too many requests at once");
  EXPECT_EQ(gate.running, 2) << "never more tasks at once than workers";

  gate.release();
  ASSERT_TRUE(test::eventually([&] { return gate.done == 5; }));
  // A task that throws ends only itself; the workers go on and take new work.
  ASSERT_TRUE(pool.submit([] { throw std::runtime_error("boom"); }).ok());
  std::promise<std::thread::id> ranOn;
  ASSERT_TRUE(pool.submit([&] { ranOn.set_value(std::this_thread::get_id()); }).ok());
  auto ran = ranOn.get_future();
  ASSERT_EQ(ran.wait_for(10s), std::future_status::ready);
  EXPECT_NE(ran.get(), std::this_thread::get_id());
}

// Answers as the callers receive them.
struct Replies {
  std::mutex mu;
  std::vector<std::string> got;
  SingleFlight::Reply reply() {
    return [this](const SingleFlight::Answer& a) {
      std::lock_guard lock(mu);
      got.push_back(*a);
    };
  }
  std::vector<std::string> all() {
    std::lock_guard lock(mu);
    return got;
  }
};

// A job that hangs (the game's service): eight callers asking while it runs get its one answer
// instead of eight runs in a line; the first caller after the answer gets a new run.
TEST(SingleFlight, CallersDuringARunShareItsAnswer) {
  Gate gate;
  WorkerPool pool("game rest", 1, 1);
  Gate::Release release{gate};
  std::atomic<int> runs = 0;
  SingleFlight flight(
      pool,
      [&] {
        const int run = ++runs;
        gate.opened.wait();
        return "answer " + std::to_string(run);
      },
      [](std::string_view cause) { return "failed: " + std::string(cause); });
  Replies replies;
  for (int i = 0; i < 8; ++i) flight.ask(replies.reply());
  ASSERT_TRUE(test::eventually([&] { return runs == 1; }));
  EXPECT_TRUE(replies.all().empty());

  gate.release();
  ASSERT_TRUE(test::eventually([&] { return replies.all().size() == 8; }));
  EXPECT_EQ(replies.all(), std::vector<std::string>(8, "answer 1"));
  EXPECT_EQ(runs, 1);

  flight.ask(replies.reply());
  ASSERT_TRUE(test::eventually([&] { return replies.all().size() == 9; }));
  EXPECT_EQ(replies.all().back(), "answer 2");
}

// A run the pool refuses, or one that throws, still answers its callers, and the next ask runs.
TEST(SingleFlight, ARefusedOrFailedRunAnswersAndTheNextAskRunsAgain) {
  Gate gate;
  WorkerPool pool("game rest", 1, 1);
  Gate::Release release{gate};
  ASSERT_TRUE(pool.submit(gate.task()).ok());
  ASSERT_TRUE(pool.submit(gate.task()).ok());
  ASSERT_TRUE(test::eventually([&] { return gate.running == 1; }));
  std::atomic<bool> fail = true;
  SingleFlight flight(
      pool,
      [&]() -> std::string {
        if (fail) throw std::runtime_error("boom");
        return "answer";
      },
      [](std::string_view cause) { return "failed: " + std::string(cause); });
  Replies replies;
  flight.ask(replies.reply());
  EXPECT_EQ(replies.all(), std::vector<std::string>{"failed: game rest: too many requests at once"});

  gate.release();
  ASSERT_TRUE(test::eventually([&] { return gate.done == 2; }));
  flight.ask(replies.reply());
  ASSERT_TRUE(test::eventually([&] { return replies.all().size() == 2; }));
  EXPECT_EQ(replies.all().back(), "failed: boom");
  fail = false;
  flight.ask(replies.reply());
  ASSERT_TRUE(test::eventually([&] { return replies.all().size() == 3; }));
  EXPECT_EQ(replies.all().back(), "answer");
}

struct Pages : core::Client {
  std::mutex mu;
  std::vector<std::string> got;
  void send(core::Message m) override {
    std::lock_guard lock(mu);
    got.push_back(*m);
  }
};

TEST(SignupTasks, ARequestThePoolCannotTakeIsAnsweredAtOnceAsFailed) {
  test::TempDir dir;
  const auto runsFile = dir.path() / "kov_driver_runs.json";
  league::RunsStore runs(runsFile);
  ASSERT_TRUE(runs.appendRun(R"({"best":1})").ok());
  core::Hub hub;
  auto pages = std::make_shared<Pages>();
  hub.join(pages);

  Gate gate;
  WorkerPool pool("league server", 1, 0);
  Gate::Release release{gate};
  ASSERT_TRUE(pool.submit(gate.task()).ok());
  ASSERT_TRUE(test::eventually([&] { return gate.running == 1; }));

  // No server is asked: the address leads nowhere, and the answers come before the pool frees.
  auto tasks = std::make_shared<league::SignupTasks>(hub, runs, league::LeagueServer{"http://127.0.0.1:9", "key"}, pool);
  tasks->submitSignup(R"({"type":"signup_submission","data":{"best":1}})");
  tasks->changeClass(R"({"type":"change_class","data":{"driver":"A. Driver"}})");
  {
    std::lock_guard lock(pages->mu);
    ASSERT_EQ(pages->got.size(), 2u);
    EXPECT_EQ(pages->got[0],
              R"({"data":{"ok":false,"reason":"league server: too many requests at once","rejected":false},"type":"signup_result"})");
    EXPECT_EQ(pages->got[1],
              R"({"data":{"ok":false,"reason":"league server: too many requests at once"},"type":"change_class_result"})");
  }
  EXPECT_EQ(runs.loadRuns().size(), 1u) << "a class change that never started clears nothing";
}

}  // namespace
}  // namespace kov
