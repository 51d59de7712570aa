#pragma once
// The download of a new build: streamed to its target file through one 64 KiB buffer with its
// SHA-256 computed on the way, then held against the manifest's size and checksum.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "update/check.hpp"

namespace kov::update {

// (bytes so far, expected total or -1 when unknown); called at most every 80 ms and once at
// the end of the body.
using Progress = std::function<void(std::int64_t downloaded, std::int64_t total)>;

struct DownloadOptions {
  std::chrono::milliseconds idleTimeout{std::chrono::seconds(30)};  // a stalled transfer fails
  std::chrono::milliseconds progressInterval{80};
};

// Errors: the transport's text, "download: status N", the file's own errors, "size mismatch:
// got N want M", "checksum mismatch (download corrupt)". The target is left for the caller to
// remove on an error.
Result<void> download(const std::string& url, const std::string& dest, const Manifest& m, const Progress& progress,
                      const DownloadOptions& options = {});

// The progress report the update page receives, as compact JSON with its members in name
// order; pct is downloaded*100/total (integer division, at most 100), 0 when total < 1.
std::string progressReport(std::string_view phase, std::int64_t downloaded, std::int64_t total,
                           std::string_view errMsg);
// The script that hands a report to the page's window.__kovUpdate, when the page defines it.
std::string progressScript(std::string_view report);

}  // namespace kov::update
