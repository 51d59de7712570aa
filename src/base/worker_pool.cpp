#include "base/worker_pool.hpp"

#include <exception>
#include <system_error>

#include "base/log.hpp"

namespace kov {

WorkerPool::WorkerPool(std::string name, std::size_t workers, std::size_t queued)
    : name_(std::move(name)), workers_(workers == 0 ? 1 : workers), queued_(queued) {}

WorkerPool::~WorkerPool() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

Result<void> WorkerPool::submit(std::function<void()> task) {
  std::unique_lock lock(mu_);
  // Every task already waiting has a free worker to go to: this one needs another.
  if (tasks_.size() >= idle_ && threads_.size() < workers_) {
    try {
      threads_.emplace_back([this] { work(); });
      ++idle_;  // counted at once, so the next submit sees it
    } catch (const std::system_error& e) {
      // Out of threads: the workers already running still serve the queue.
      if (threads_.empty()) return Error{name_ + ": cannot start a worker: " + e.what()};
    }
  }
  if (tasks_.size() >= queued_ + idle_) return Error{name_ + ": too many requests at once"};
  tasks_.push_back(std::move(task));
  lock.unlock();
  ready_.notify_one();
  return {};
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
    if (tasks_.empty()) return;  // stopping, and nothing is left to do
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    --idle_;
    lock.unlock();
    try {
      task();
    } catch (const std::exception& e) {
      log::line(name_ + ": task failed: " + e.what());
    } catch (...) {
      log::line(name_ + ": task failed");
    }
    lock.lock();
    ++idle_;
  }
}

}  // namespace kov
