#include "overlay/overlay_settings.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/json.hpp"
#include "net/guards.hpp"

namespace kov::overlay {
namespace {

void writeProfile(json::Writer& w, const ProfileSettings& profile) {
  w.beginObject();
  for (const auto& [key, value] : profile) w.member(key, value);
  w.endObject();
}

Error systemError(std::string_view step, int err) { return wrapError(step, std::strerror(err)); }

// Writes all of `content` to `fd`, retrying short writes and interruptions.
bool writeAll(int fd, const std::string& content) {
  std::size_t done = 0;
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

// The request's value of a string member: absent is empty, anything but a string is unreadable.
bool stringMember(const boost::json::object& body, std::string_view name, std::string& out) {
  const boost::json::value* v = json::lookup(body, name);
  if (v == nullptr) {
    out.clear();
    return true;
  }
  if (!v->is_string()) return false;
  out.assign(v->get_string().data(), v->get_string().size());
  return true;
}

net::Response badRequest(const net::Request& req) {
  return net::textResponse(req, net::http::status::bad_request, "bad request");
}

}  // namespace

OverlaySettings loadOverlaySettingsFromFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) return {};

  boost::system::error_code ec;
  boost::json::value root = boost::json::parse(text.str(), ec);
  if (ec || !root.is_object()) return {};
  OverlaySettings out;
  for (const auto& [profileId, entries] : root.get_object()) {
    if (!entries.is_object()) return {};
    ProfileSettings& profile = out[std::string(profileId)];
    for (const auto& [key, value] : entries.get_object()) {
      if (!value.is_string()) return {};
      profile[std::string(key)] = std::string(value.get_string());
    }
  }
  return out;
}

std::string encodeProfileSettings(const ProfileSettings& profile) {
  std::string out;
  json::Writer w(out);
  writeProfile(w, profile);
  return out;
}

std::string encodeOverlaySettings(const OverlaySettings& settings) {
  std::string out;
  json::Writer w(out);
  w.beginObject();
  for (const auto& [profileId, profile] : settings) {
    w.key(profileId);
    writeProfile(w, profile);
  }
  w.endObject();
  return out;
}

Result<void> replaceFileAtomically(const std::filesystem::path& file, const std::string& content) {
  std::filesystem::path temp = file;
  temp += ".tmp";
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return systemError("create " + temp.string(), errno);
  // A file that already exists keeps its permissions across the replace.
  struct stat existing {};
  if (::stat(file.c_str(), &existing) == 0) ::fchmod(fd, existing.st_mode & 07777);
  bool written = writeAll(fd, content);
  int err = errno;
  if (written && ::fsync(fd) != 0) {
    written = false;
    err = errno;
  }
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return systemError("write " + temp.string(), err);
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    err = errno;
    ::unlink(temp.c_str());
    return systemError("rename " + temp.string(), err);
  }
  return {};
}

OverlaySettingsStore::OverlaySettingsStore(OverlaySettings initial, std::filesystem::path file)
    : file_(std::move(file)), settings_(std::move(initial)), writer_([this] { writerLoop(); }) {}

OverlaySettingsStore::~OverlaySettingsStore() {
  {
    std::lock_guard lock(writeMu_);
    stopping_ = true;
  }
  writeCv_.notify_all();
  writer_.join();
}

std::string OverlaySettingsStore::profileBody(const std::string& profile) const {
  std::shared_lock lock(settingsMu_);
  auto it = settings_.find(profile);
  if (it == settings_.end()) return "{}";
  std::string body = encodeProfileSettings(it->second);
  body.push_back('\n');
  return body;
}

void OverlaySettingsStore::set(const std::string& profile, const std::string& key, const std::string& value) {
  std::string snapshot;
  std::uint64_t seq;
  {
    std::unique_lock lock(settingsMu_);
    settings_[profile][key] = value;
    snapshot = encodeOverlaySettings(settings_);
    seq = ++snapshotSeq_;
  }
  {
    std::lock_guard lock(writeMu_);
    // A later snapshot may have got here first; it already holds this change.
    if (seq <= pendingSeq_) return;
    pending_ = std::move(snapshot);
    pendingSeq_ = seq;
  }
  writeCv_.notify_all();
}

void OverlaySettingsStore::waitForWrites() {
  std::uint64_t target;
  {
    std::shared_lock lock(settingsMu_);
    target = snapshotSeq_;
  }
  std::unique_lock lock(writeMu_);
  writeCv_.wait(lock, [&] { return writtenSeq_ >= target; });
}

void OverlaySettingsStore::writerLoop() {
  std::unique_lock lock(writeMu_);
  for (;;) {
    writeCv_.wait(lock, [&] { return pendingSeq_ > writtenSeq_ || stopping_; });
    if (pendingSeq_ == writtenSeq_) return;  // stopping with nothing left to write
    std::string content = std::move(pending_);
    std::uint64_t seq = pendingSeq_;
    lock.unlock();
    // A failed write is dropped: memory stays authoritative and the next change rewrites it all.
    (void)replaceFileAtomically(file_, content);
    lock.lock();
    writtenSeq_ = seq;
    writeCv_.notify_all();
  }
}

void OverlaySettingsStore::handle(const net::Request& req, net::Reply reply) {
  std::string profile = net::queryParam(req.target(), "profile");
  if (profile.empty()) profile = "default";

  switch (req.method()) {
    case net::http::verb::get:
      return reply(net::makeResponse(req, net::http::status::ok, "application/json", profileBody(profile)));
    case net::http::verb::post: {
      if (net::isCrossSite(req)) return reply(net::textResponse(req, net::http::status::forbidden, "forbidden"));
      boost::system::error_code ec;
      boost::json::value body = boost::json::parse(req.body(), ec);
      if (ec || !body.is_object()) return reply(badRequest(req));
      std::string key, value;
      if (!stringMember(body.get_object(), "key", key) || !stringMember(body.get_object(), "value", value) ||
          key.empty())
        return reply(badRequest(req));
      set(profile, key, value);
      return reply(net::makeResponse(req, net::http::status::no_content, "application/json", {}));
    }
    default: {
      net::Response res = net::textResponse(req, net::http::status::method_not_allowed, "method not allowed");
      res.set(net::http::field::allow, "GET, POST");
      return reply(std::move(res));
    }
  }
}

}  // namespace kov::overlay
