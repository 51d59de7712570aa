#pragma once
// One run of a slow job at a time, its answer shared by every caller that asked while it ran:
// for a source that callers ask again and again and that may hang (the game's REST service,
// polled by the pages), so that callers piling up wait for the one answer in flight instead of
// a line of runs, each behind the last. A caller that asks after an answer gets a new run.
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/worker_pool.hpp"

namespace kov {

class SingleFlight {
 public:
  using Answer = std::shared_ptr<const std::string>;
  using Reply = std::function<void(const Answer&)>;
  // `job` runs on `pool`; `refused` makes the answer when the pool cannot take it or the job
  // fails (the cause). The object must outlive its runs.
  SingleFlight(WorkerPool& pool, std::function<std::string()> job,
               std::function<std::string(std::string_view cause)> refused);

  // `reply` gets the answer of the run in flight, or of one started now, on the thread that
  // finished it (the caller's own when the pool refuses the run).
  void ask(Reply reply);

 private:
  Answer run();
  void finish(Answer answer);

  WorkerPool& pool_;
  const std::function<std::string()> job_;
  const std::function<std::string(std::string_view)> refused_;
  std::mutex mu_;
  std::vector<Reply> waiting_;  // empty exactly when no run is in flight
};

}  // namespace kov
