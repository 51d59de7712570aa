#include "base/single_flight.hpp"

#include <exception>

#include "base/log.hpp"

namespace kov {

SingleFlight::SingleFlight(WorkerPool& pool, std::function<std::string()> job,
                           std::function<std::string(std::string_view cause)> refused)
    : pool_(pool), job_(std::move(job)), refused_(std::move(refused)) {}

void SingleFlight::ask(Reply reply) {
  {
    std::lock_guard lock(mu_);
    waiting_.push_back(std::move(reply));
    if (waiting_.size() > 1) return;  // a run is in flight: this caller shares its answer
  }
  Result<void> started = pool_.submit([this] { finish(run()); });
  if (started.ok()) return;
  log::line(started.error().text);
  finish(std::make_shared<const std::string>(refused_(started.error().text)));
}

// A run that throws still answers its callers: they would otherwise wait for good, and every
// later caller with them.
SingleFlight::Answer SingleFlight::run() {
  try {
    return std::make_shared<const std::string>(job_());
  } catch (const std::exception& e) {
    return std::make_shared<const std::string>(refused_(e.what()));
  } catch (...) {
    return std::make_shared<const std::string>(refused_("unknown failure"));
  }
}

void SingleFlight::finish(Answer answer) {
  std::vector<Reply> replies;
  {
    std::lock_guard lock(mu_);
    replies.swap(waiting_);
  }
  for (const Reply& reply : replies) reply(answer);
}

}  // namespace kov
