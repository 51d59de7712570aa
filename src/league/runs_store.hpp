#pragma once
// The local store of qualifying runs: one JSON array in a file, each run an opaque JSON value
// kept as the page posted it. Every operation holds runsMu from its first read to its last
// write. The file is replaced atomically (a temporary file beside it, flushed, renamed over),
// so a failed or interrupted write leaves the runs already stored whole.
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "net/http_types.hpp"

namespace kov::league {

inline constexpr const char* kRunsFileName = "kov_driver_runs.json";
inline constexpr std::size_t kRunsBodyLimit = 4u << 20;

class RunsStore {
 public:
  explicit RunsStore(std::filesystem::path file = kRunsFileName) : file_(std::move(file)) {}

  // Each run compact, oldest first; a missing or unreadable file is an empty list.
  std::vector<std::string> loadRuns() const;
  // `run` must be one valid JSON value. Returns the whole list after appending.
  Result<std::vector<std::string>> appendRun(std::string_view run);
  // Replaces the file by the empty list `[]`.
  Result<void> clearRuns();
  const std::filesystem::path& file() const { return file_; }

 private:
  std::vector<std::string> readLocked() const;
  Result<void> writeLocked(const std::string& content);

  std::filesystem::path file_;
  mutable std::mutex runsMu_;
};

// The file's form: two-blank indentation, no line end after the closing bracket.
std::string encodeRunsFile(const std::vector<std::string>& runs);
// The route's form: compact, followed by a line end.
std::string encodeRunsReply(const std::vector<std::string>& runs);

// `/runs`: POST appends (body of at most 4 MiB, a `data` member unwrapped), every other method
// lists. A cross-site POST is refused with 403; reading stays open to any method.
net::Response handleRuns(RunsStore& store, const net::Request& req);
net::Handler runsRoute(RunsStore& store);

}  // namespace kov::league
