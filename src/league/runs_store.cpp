/*
 * Keeps a JSON array of runs in a file and answers the requests that list it or add to it. The
 * route's handler turns away a cross-site POST on the calling thread and queues the rest; the
 * worker takes each task, handleRuns reads or rewrites the file through the store, and the reply
 * is made on that thread. runsMu_ guards the file, tasksMu_ the queue and the stop flag, and
 * neither is taken while the other is held.
 */
#include "league/runs_store.hpp"

#include "base/files.hpp"
#include "base/log.hpp"
#include "core/json.hpp"
#include "league/raw_json.hpp"
#include "net/guards.hpp"

namespace kov::league {
namespace {

namespace http = net::http;

// Elements go in verbatim, so each must already be valid JSON: `{"a":1}` and `2` give
// `[{"a":1},2]`, no runs give `[]`.
std::string joinCompact(const std::vector<std::string>& runs) {
  std::string out = "[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += runs[i];
  }
  out.push_back(']');
  return out;
}

net::Response errorReply(const net::Request& req, http::status status, std::string_view text) {
  net::Response res = net::textResponse(req, status, text);
  res.set("X-Content-Type-Options", "nosniff");
  return res;
}

}  // namespace

std::string encodeRunsFile(const std::vector<std::string>& runs) { return rawjson::indent(joinCompact(runs)); }

std::string encodeRunsReply(const std::vector<std::string>& runs) { return joinCompact(runs) + "\n"; }

// worker_ is the last member declared, so the mutex, the queue and the flag exist before the
// thread starts using them.
RunsStore::RunsStore(std::filesystem::path file) : file_(std::move(file)), worker_([this] { workerLoop(); }) {}

RunsStore::~RunsStore() {
  {
    // Setting the flag under the lock keeps the worker from missing it between testing its
    // condition and going to sleep.
    std::lock_guard lock(tasksMu_);
    stopping_ = true;
  }
  tasksCv_.notify_all();
  worker_.join();
}

void RunsStore::post(std::function<void()> task) {
  {
    std::lock_guard lock(tasksMu_);
    tasks_.push_back(std::move(task));
  }
  tasksCv_.notify_all();
}

void RunsStore::workerLoop() {
  std::unique_lock lock(tasksMu_);
  for (;;) {
    tasksCv_.wait(lock, [&] { return !tasks_.empty() || stopping_; });
    if (tasks_.empty()) return;  // stopping with nothing left to do
    std::function<void()> task = std::move(tasks_.front());
    tasks_.pop_front();
    // The task runs unlocked, so post can add to the queue meanwhile, even from within a task.
    lock.unlock();
    task();
    lock.lock();
  }
}

// The caller must hold runsMu_. It is not recursive, which is why appendRun reads through this and
// not through loadRuns.
std::vector<std::string> RunsStore::readLocked() const {
  Result<std::string> text = files::readWhole(file_);
  if (!text.ok()) return {};
  // Compacting first also applies the escapes of our own JSON to what an older file held.
  auto compacted = json::compact(*text);
  if (!compacted.ok()) return {};
  auto elements = rawjson::arrayElements(*compacted);
  if (!elements) return {};  // not an array (a `null` too reads as no runs)
  return {elements->begin(), elements->end()};
}

Result<void> RunsStore::writeLocked(const std::string& content) {
  if (auto replaced = files::replaceAtomically(file_, content); !replaced.ok())
    return wrapError("runs", replaced.error().text);
  return {};
}

std::vector<std::string> RunsStore::loadRuns() const {
  std::lock_guard lock(runsMu_);
  return readLocked();
}

Result<std::vector<std::string>> RunsStore::appendRun(std::string_view run) {
  // An invalid run is refused here, before the lock is taken or the file touched.
  auto compacted = json::compact(run);
  if (!compacted.ok()) return wrapError("runs: encode", compacted.error().text);
  std::lock_guard lock(runsMu_);
  std::vector<std::string> runs = readLocked();  // a corrupt file is replaced by the new run alone
  runs.push_back(std::move(*compacted));
  if (auto written = writeLocked(encodeRunsFile(runs)); !written.ok()) return written.error();
  return runs;
}

Result<void> RunsStore::clearRuns() {
  std::lock_guard lock(runsMu_);
  return writeLocked("[]");
}

net::Response handleRuns(RunsStore& store, const net::Request& req) {
  if (req.method() != http::verb::post)
    return net::makeResponse(req, http::status::ok, "application/json", encodeRunsReply(store.loadRuns()));

  std::string_view body = req.body();
  if (body.size() > kRunsBodyLimit) body = body.substr(0, kRunsBodyLimit);
  // `{"data":{"t":1}}` stores `{"t":1}`, while `{"t":1}` has no `data` and is stored whole.
  std::string_view run = body;
  if (auto members = rawjson::objectMembers(body)) {
    if (auto data = rawjson::member(*members, "data"); data && !data->empty()) run = *data;
  }
  // Checked ahead of appendRun, whose errors are all answered with 500, so that bad input gets 400
  // instead.
  if (!json::compact(run).ok()) return errorReply(req, http::status::bad_request, "invalid json");
  auto saved = store.appendRun(run);
  if (!saved.ok()) {
    log::line("runs: save failed: " + saved.error().text);
    return errorReply(req, http::status::internal_server_error, "save failed");
  }
  log::line("runs: saved (now " + std::to_string(saved->size()) + " total)");
  return net::makeResponse(req, http::status::ok, "application/json", encodeRunsReply(*saved));
}

net::Handler runsRoute(RunsStore& store) {
  return [&store](const net::Request& req, net::Reply reply) {
    if (req.method() == http::verb::post && net::isCrossSite(req))
      return reply(net::textResponse(req, http::status::forbidden, "forbidden"));
    // The task outlives this call, so it holds its own copy of the request; the store is only
    // referenced.
    store.post([&store, req, reply = std::move(reply)] { reply(handleRuns(store, req)); });
  };
}

}  // namespace kov::league
