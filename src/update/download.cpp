#include "update/download.hpp"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "base/files.hpp"
#include "base/text.hpp"
#include "core/json.hpp"
#include "net/http_client.hpp"
#include "platform/sha256.hpp"
#include "platform/webview.hpp"

namespace kov::update {

namespace {

using Clock = std::chrono::steady_clock;

std::string osError(std::string_view op, const std::string& path, int err) {
  return std::string(op) + " " + path + ": " + std::strerror(err);
}

// The target file, closed on every path; close() reports the error of an explicit close.
class Target {
 public:
  explicit Target(std::string path) : path_(std::move(path)) {}
  ~Target() {
    if (fd_ >= 0) (void)files::closeFile(fd_);
  }
  Result<void> open() {
    fd_ = files::openForWriting(files::utf8Path(path_), files::WriteMode::Truncate, 0755);
    if (fd_ < 0) return Error{osError("open", path_, errno)};
    return {};
  }
  bool isOpen() const { return fd_ >= 0; }
  Result<void> write(std::string_view data) {
    if (!files::writeAll(fd_, data)) return Error{osError("write", path_, errno)};
    return {};
  }
  Result<void> close() {
    int fd = fd_;
    fd_ = -1;
    if (!files::closeFile(fd)) return Error{osError("close", path_, errno)};
    return {};
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

Result<void> download(const std::string& url, const std::string& dest, const Manifest& m, const Progress& progress,
                      const DownloadOptions& options) {
  platform::Sha256 digest;

  Target target(dest);
  std::int64_t total = -1;
  std::int64_t count = 0;
  Clock::time_point lastReport = Clock::now();

  net::ClientRequest request;
  request.url = url;
  request.timeout.reset();  // a large file may take long, as long as it keeps coming
  request.idleTimeout = options.idleTimeout;
  net::StreamHandlers handlers;
  handlers.onHead = [&](const net::StreamHead& head) -> Result<net::StreamStep> {
    if (head.status != 200) return Error{"download: status " + std::to_string(head.status)};
    if (m.size >= 1) total = m.size;
    else if (head.contentLength) total = static_cast<std::int64_t>(*head.contentLength);
    if (Result<void> opened = target.open(); !opened.ok()) return opened.error();
    lastReport = Clock::now();
    return net::StreamStep::Continue;
  };
  handlers.onData = [&](std::string_view piece) -> Result<net::StreamStep> {
    if (Result<void> written = target.write(piece); !written.ok()) return written.error();
    digest.update(piece);
    count += static_cast<std::int64_t>(piece.size());
    if (Clock::now() - lastReport > options.progressInterval) {
      progress(count, total);
      lastReport = Clock::now();
    }
    return net::StreamStep::Continue;
  };
  if (Result<void> fetched = net::fetchStream(request, handlers); !fetched.ok()) return fetched.error();
  // A body that ended before the head was read leaves no file to close (cannot happen on success).
  if (!target.isOpen()) return Error{"download: no response"};
  if (Result<void> closed = target.close(); !closed.ok()) return closed.error();
  progress(count, total);

  if (m.size > 0 && count != m.size) {
    return Error{"size mismatch: got " + std::to_string(count) + " want " + std::to_string(m.size)};
  }
  Result<std::string> sum = digest.finishHex();
  if (!sum.ok()) return sum.error();
  // An empty checksum never matches: the check refuses such manifests, and this holds anyway.
  if (m.sha256.empty() || !text::equalsIgnoreCase(*sum, m.sha256)) {
    return Error{"checksum mismatch (download corrupt)"};
  }
  return {};
}

std::string progressReport(std::string_view phase, std::int64_t downloaded, std::int64_t total,
                           std::string_view errMsg) {
  std::int64_t pct = 0;
  if (total >= 1) pct = std::min<std::int64_t>(100, downloaded * 100 / total);
  std::string out;
  json::Writer w(out);
  w.beginObject()
      .member("downloaded", static_cast<long long>(downloaded))
      .member("error", errMsg)
      .member("pct", static_cast<long long>(pct))
      .member("phase", phase)
      .member("total", static_cast<long long>(total))
      .endObject();
  return out;
}

std::string progressScript(std::string_view report) {
  // The report travels as a string literal and is parsed in the page, so nothing in it can
  // ever be read as script.
  return "window.__kovUpdate && window.__kovUpdate(JSON.parse(" + platform::jsString(report) + "))";
}

}  // namespace kov::update
