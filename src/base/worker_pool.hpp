#pragma once
// A small fixed set of worker threads with a bounded queue, for blocking work that must not
// run on the network thread (requests to the league server, queries of the game). The workers
// start with the first task and live for the life of the process. A task the pool cannot take
// (the queue is full, or no worker could be started) is refused, never run on the caller.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"

namespace kov {

class WorkerPool {
 public:
  // `name` prefixes the refusal texts ("signup: …"); `workers` run tasks, up to `queued`
  // more wait their turn.
  WorkerPool(std::string name, std::size_t workers, std::size_t queued);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`; an error when it cannot be taken. A task that throws ends only itself.
  Result<void> submit(std::function<void()> task);

 private:
  void work();

  const std::string name_;
  const std::size_t workers_, queued_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;
  bool stopping_ = false;
};

}  // namespace kov
