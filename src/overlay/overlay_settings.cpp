/*
 * Keeps the overlay's settings in memory, serves them over HTTP and copies them to a file from a
 * background thread. A change updates the map and takes a numbered snapshot of all of it under
 * settingsMu_, then hands that over under writeMu_; the writer saves the newest one with no lock
 * held. The two mutexes are taken one after the other, never nested. Sequence numbers settle which
 * snapshot wins, when waitForWrites may return and when the writer may stop.
 */
#include "overlay/overlay_settings.hpp"

#include <boost/json.hpp>

#include "base/files.hpp"
#include "base/log.hpp"
#include "core/json.hpp"
#include "net/guards.hpp"

namespace kov::overlay {
namespace {

void writeProfile(json::Writer& w, const ProfileSettings& profile) {
  w.beginObject();
  for (const auto& [key, value] : profile) w.member(key, value);
  w.endObject();
}

net::Response badRequest(const net::Request& req) {
  return net::textResponse(req, net::http::status::bad_request, "bad request");
}

}  // namespace

OverlaySettings loadOverlaySettingsFromFile(const std::filesystem::path& file) {
  Result<std::string> text = files::readWhole(file);
  if (!text.ok()) return {};
  boost::system::error_code ec;
  boost::json::value root = boost::json::parse(*text, ec);
  if (ec || !root.is_object()) return {};
  OverlaySettings out;
  for (const auto& [profileId, entries] : root.get_object()) {
    if (!entries.is_object()) continue;
    // The entry is made before its values are looked at, so a profile with no string values still
    // loads, as an empty one.
    ProfileSettings& profile = out[std::string(profileId)];
    for (const auto& [key, value] : entries.get_object())
      if (value.is_string()) profile[std::string(key)] = std::string(value.get_string());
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

// The thread starts in this initializer and uses the other members at once. writer_ is declared
// last in the class so that they are all constructed first; keep it there.
OverlaySettingsStore::OverlaySettingsStore(OverlaySettings initial, std::filesystem::path file)
    : file_(std::move(file)), settings_(std::move(initial)), writer_([this] { writerLoop(); }) {}

OverlaySettingsStore::~OverlaySettingsStore() {
  {
    // Set under the mutex, so the writer cannot miss it between testing its condition and going to
    // sleep. The join then lasts until any pending snapshot has been tried.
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

std::string OverlaySettingsStore::get(const std::string& profile, const std::string& key) const {
  std::shared_lock lock(settingsMu_);
  auto it = settings_.find(profile);
  if (it == settings_.end()) return {};
  auto entry = it->second.find(key);
  return entry == it->second.end() ? std::string() : entry->second;
}

void OverlaySettingsStore::set(const std::string& profile, const std::string& key, const std::string& value) {
  std::string snapshot;
  std::uint64_t seq;
  {
    // Change, snapshot and number belong under one lock: a higher number then means a later state
    // that includes all earlier changes.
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
  // The writer and the callers of waitForWrites share this condition variable, so waking just one
  // thread could miss the writer.
  writeCv_.notify_all();
}

void OverlaySettingsStore::waitForWrites() {
  std::uint64_t target;
  {
    std::shared_lock lock(settingsMu_);
    target = snapshotSeq_;
  }
  std::unique_lock lock(writeMu_);
  // Numbers can be skipped: with a target of 5, a write of snapshot 7 satisfies the wait, since 7
  // contains 5.
  writeCv_.wait(lock, [&] { return writtenSeq_ >= target; });
}

void OverlaySettingsStore::writerLoop() {
  std::unique_lock lock(writeMu_);
  for (;;) {
    writeCv_.wait(lock, [&] { return pendingSeq_ > writtenSeq_ || stopping_; });
    if (pendingSeq_ == writtenSeq_) return;  // stopping with nothing left to write
    std::string content = std::move(pending_);
    // Copied before unlocking, because set may raise pendingSeq_ during the write; the loop then
    // finds it above writtenSeq_ and goes round again.
    std::uint64_t seq = pendingSeq_;
    lock.unlock();
    // Memory stays authoritative and the next change rewrites it all; a disk that stays full
    // is told once, not at every change.
    Result<void> written = files::replaceAtomically(file_, content);
    if (!written.ok() && !failing_) log::line("overlay: settings save failed: " + written.error().text);
    failing_ = !written.ok();
    lock.lock();
    // Advanced after a failed write too; otherwise the loop would retry the moved-out content
    // without pause and waitForWrites would not return.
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
      std::string key, value;  // absent is empty; anything but a string is unreadable
      if (!json::readString(body.get_object(), "key", key, json::Null::Refused).ok() ||
          !json::readString(body.get_object(), "value", value, json::Null::Refused).ok() || key.empty())
        return reply(badRequest(req));
      set(profile, key, value);
      // Answers once memory holds the change; the file write may still be pending or may fail
      // later.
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
