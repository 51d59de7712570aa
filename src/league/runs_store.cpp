#include "league/runs_store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "base/log.hpp"
#include "league/raw_json.hpp"
#include "net/guards.hpp"

namespace kov::league {
namespace {

namespace http = net::http;

std::string joinCompact(const std::vector<std::string>& runs) {
  std::string out = "[";
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += runs[i];
  }
  out.push_back(']');
  return out;
}

Error systemError(std::string_view step, const std::string& path, int err) {
  return Error{"runs: " + std::string(step) + " " + path + ": " + std::strerror(err)};
}

// Writes all of `data` to `fd`; false with errno set on failure.
bool writeAll(int fd, const std::string& data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

net::Response errorReply(const net::Request& req, http::status status, std::string_view text) {
  net::Response res = net::textResponse(req, status, text);
  res.set("X-Content-Type-Options", "nosniff");
  return res;
}

}  // namespace

std::string encodeRunsFile(const std::vector<std::string>& runs) { return rawjson::indent(joinCompact(runs)); }

std::string encodeRunsReply(const std::vector<std::string>& runs) { return joinCompact(runs) + "\n"; }

std::vector<std::string> RunsStore::readLocked() const {
  std::ifstream in(file_, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};
  // Compacting first also applies the escapes of our own JSON to what an older file held.
  auto compacted = json::compact(text.str());
  if (!compacted.ok()) return {};
  auto elements = rawjson::arrayElements(*compacted);
  if (!elements) return {};  // not an array (a `null` too reads as no runs)
  return {elements->begin(), elements->end()};
}

Result<void> RunsStore::writeLocked(const std::string& content) {
  std::filesystem::path dir = file_.parent_path();
  if (dir.empty()) dir = ".";
  std::string tmpl = (dir / (file_.filename().string() + ".tmp-XXXXXX")).string();
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return systemError("create temporary file in", dir.string(), errno);
  auto failWith = [&](std::string_view step) {
    int err = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return systemError(step, tmpl, err);
  };
  struct stat current{};
  mode_t mode = ::stat(file_.c_str(), &current) == 0 ? (current.st_mode & 07777) : 0644;
  if (::fchmod(fd, mode) != 0) return failWith("chmod");
  if (!writeAll(fd, content)) return failWith("write");
  if (::fsync(fd) != 0) return failWith("sync");
  if (::close(fd) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return systemError("close", tmpl, err);
  }
  if (::rename(tmpl.c_str(), file_.c_str()) != 0) {
    int err = errno;
    ::unlink(tmpl.c_str());
    return systemError("rename", file_.string(), err);
  }
  // The rename itself reaches the disk with the folder.
  int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd >= 0) {
    ::fsync(dirFd);
    ::close(dirFd);
  }
  return {};
}

std::vector<std::string> RunsStore::loadRuns() const {
  std::lock_guard lock(runsMu_);
  return readLocked();
}

Result<std::vector<std::string>> RunsStore::appendRun(std::string_view run) {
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
  std::string_view run = body;
  if (auto members = rawjson::objectMembers(body)) {
    if (auto data = rawjson::member(*members, "data"); data && !data->empty()) run = *data;
  }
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
    reply(handleRuns(store, req));
  };
}

}  // namespace kov::league
