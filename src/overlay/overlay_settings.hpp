#pragma once
// The overlay settings store: profile id → (key → text), the copy of the overlay page's local
// storage that lets a fresh browser start with the driver's layout. Held in memory (the
// authority), mirrored to a JSON file after every change by one background writer that applies
// snapshots in the order they were taken, each as an atomic replace of the file. A write that
// fails is logged once; the next failure is logged again only after a write has succeeded.
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>

#include "net/http_types.hpp"

namespace kov::overlay {

using ProfileSettings = std::map<std::string, std::string>;
using OverlaySettings = std::map<std::string, ProfileSettings>;

inline constexpr const char* kOverlaySettingsFile = "kov_driver_overlay_settings.json";
// The largest POST body of the route: one key of the overlay page's local storage and its value,
// a few hundred bytes for a layout; the server refuses a longer body (413) before reading it.
inline constexpr std::uint64_t kOverlaySettingsBodyLimit = 256u << 10;

// The file as a map; a missing, unreadable or malformed file gives an empty map, silently. A
// value that is not a string (or a profile that is not an object) is skipped: the rest loads.
OverlaySettings loadOverlaySettingsFromFile(const std::filesystem::path& file = kOverlaySettingsFile);

// Compact JSON, members in name order, '<', '>' and '&' escaped: the file's form.
std::string encodeOverlaySettings(const OverlaySettings& settings);
std::string encodeProfileSettings(const ProfileSettings& profile);

class OverlaySettingsStore {
 public:
  OverlaySettingsStore(OverlaySettings initial, std::filesystem::path file);
  ~OverlaySettingsStore();  // finishes the pending write
  OverlaySettingsStore(const OverlaySettingsStore&) = delete;
  OverlaySettingsStore& operator=(const OverlaySettingsStore&) = delete;

  // The GET body: the profile's object and a line feed, or exactly "{}" for an unknown profile.
  std::string profileBody(const std::string& profile) const;
  // One key's value; empty when the profile or the key is not there.
  std::string get(const std::string& profile, const std::string& key) const;
  // Sets one key and schedules the file write; returns at once.
  void set(const std::string& profile, const std::string& key, const std::string& value);
  // Blocks until every snapshot taken so far is on disk (or failed).
  void waitForWrites();

  // The `/overlay-settings` route: GET open, POST through the cross-site check, 405 otherwise.
  void handle(const net::Request& req, net::Reply reply);

 private:
  void writerLoop();

  std::filesystem::path file_;
  mutable std::shared_mutex settingsMu_;
  OverlaySettings settings_;
  std::uint64_t snapshotSeq_ = 0;  // guarded by settingsMu_

  // The writer keeps only the newest snapshot: older ones it has not started are superseded.
  std::mutex writeMu_;
  std::condition_variable writeCv_;
  std::uint64_t pendingSeq_ = 0, writtenSeq_ = 0;
  std::string pending_;
  bool stopping_ = false;
  bool failing_ = false;  // the writer's own: the last write failed and was logged
  std::thread writer_;
};

}  // namespace kov::overlay
