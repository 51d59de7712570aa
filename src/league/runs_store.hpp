#pragma once
// The local store of qualifying runs: one JSON array in a file, each run an opaque JSON value
// kept as the page posted it. Every operation holds runsMu from its first read to its last
// write. The file is replaced atomically, so a failed or interrupted write leaves the runs
// already stored whole. The route's file work runs on the store's own thread, one request after
// another in the order they came, so a slow disk never holds up the network thread.
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/result.hpp"
#include "net/http_types.hpp"

namespace kov::league {

inline constexpr const char* kRunsFileName = "kov_driver_runs.json";
// The largest run a page posts: the route's body limit, applied by the server before the body is
// read (413 above it); handleRuns reads no more of a body than this either.
inline constexpr std::size_t kRunsBodyLimit = 4u << 20;

class RunsStore {
 public:
  explicit RunsStore(std::filesystem::path file = kRunsFileName);
  ~RunsStore();  // finishes the tasks already posted
  RunsStore(const RunsStore&) = delete;
  RunsStore& operator=(const RunsStore&) = delete;

  // Each run compact, oldest first; a missing or unreadable file is an empty list.
  std::vector<std::string> loadRuns() const;
  // `run` must be one valid JSON value. Returns the whole list after appending.
  Result<std::vector<std::string>> appendRun(std::string_view run);
  // Replaces the file by the empty list `[]`.
  Result<void> clearRuns();
  const std::filesystem::path& file() const { return file_; }

  // Runs `task` on the store's thread after every task posted before it.
  void post(std::function<void()> task);

 private:
  std::vector<std::string> readLocked() const;
  Result<void> writeLocked(const std::string& content);
  void workerLoop();

  std::filesystem::path file_;
  mutable std::mutex runsMu_;

  std::mutex tasksMu_;
  std::condition_variable tasksCv_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::thread worker_;
};

// The file's form: two-blank indentation, no line end after the closing bracket.
std::string encodeRunsFile(const std::vector<std::string>& runs);
// The route's form: compact, followed by a line end.
std::string encodeRunsReply(const std::vector<std::string>& runs);

// `/runs`: POST appends (body of at most 4 MiB, a `data` member unwrapped), every other method
// lists. A cross-site POST is refused with 403; reading stays open to any method.
net::Response handleRuns(RunsStore& store, const net::Request& req);
// The route: handleRuns on the store's thread, answered when its file work is done.
net::Handler runsRoute(RunsStore& store);

}  // namespace kov::league
