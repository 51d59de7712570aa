#include "base/log.hpp"

#include <array>
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdio>

#include "base/clock.hpp"
#include "base/files.hpp"

namespace kov::log {
namespace {
std::atomic<int> logFd{2};  // standard error until a file is open

// A fixed ring: the newest line overwrites the oldest, so memory stays bounded.
struct Recent {
  std::mutex mu;
  std::array<std::string, kRecentLines> lines;
  std::size_t next = 0;
  std::size_t count = 0;
};
Recent& recentRing() {
  static Recent* ring = new Recent;  // never torn down: lines may be written during exit
  return *ring;
}

void remember(std::string_view text) {
  if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
  Recent& r = recentRing();
  std::lock_guard lock(r.mu);
  r.lines[r.next].assign(text);
  r.next = (r.next + 1) % kRecentLines;
  if (r.count < kRecentLines) ++r.count;
}
}  // namespace

std::vector<std::string> recent() {
  Recent& r = recentRing();
  std::lock_guard lock(r.mu);
  std::vector<std::string> out;
  out.reserve(r.count);
  for (std::size_t i = 0; i < r.count; ++i) out.push_back(r.lines[(r.next + kRecentLines - r.count + i) % kRecentLines]);
  return out;
}

bool open(const std::string& path, OpenMode mode) {
  int fd = files::openForWriting(path, mode == OpenMode::Truncate ? files::WriteMode::Truncate : files::WriteMode::Append);
  if (fd < 0) return false;
  logFd.store(fd);
  return true;
}

std::string formatLine(const std::tm& t, std::string_view message) {
  char stamp[64];
  std::snprintf(stamp, sizeof stamp, "%04d/%02d/%02d %02d:%02d:%02d ", t.tm_year + 1900, t.tm_mon + 1,
                t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
  std::string out(stamp);
  out.append(message);
  if (message.empty() || message.back() != '\n') out.push_back('\n');  // a message's own line end serves
  return out;
}

void line(std::string_view message) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  const std::tm local = clock::localCalendar(now);
  std::string text = formatLine(local, message);
  remember(text);
  (void)files::writeAll(logFd.load(), text);  // a log that cannot be written has no one to tell
}

}  // namespace kov::log
