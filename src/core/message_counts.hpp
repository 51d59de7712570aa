#pragma once
// Counts of the messages the hub has passed to the pages, by type. Counting is one relaxed
// atomic increment per message and a short scan of its text, with no lock, so it may sit on the
// 33 ms path; reading the counts costs nothing to the writers.
#include <array>
#include <atomic>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace kov::core {

class MessageCounts {
 public:
  // The types the pages receive, as in the message catalogue; anything else counts as "other".
  static constexpr std::array<std::string_view, 24> kTypes = {
      "hud_telemetry",    "state",           "player_info",     "session_info",   "qual_session",
      "flag",             "penalty",         "auth_result",     "signup_result",  "change_class_result",
      "overlay_edit",     "overlay_edit_done", "overlay_opacity", "overlay_size",  "overlay_gap",
      "tel_part_visible", "tel_part_opacity", "tel_part_scale",  "tel_graph_window", "relay_link",
      "voice",            "callout_control", "track_alerts",    "other",
  };

  void count(std::string_view message) { count(slot(message)); }
  void count(std::size_t slot) { counts_[slot].fetch_add(1, std::memory_order_relaxed); }
  // Every type with its count so far, in the order of kTypes.
  std::vector<std::pair<std::string_view, std::uint64_t>> totals() const;

  // The top-level type of a message envelope without parsing it: our own messages end with their
  // `type` (members in name order) and relay messages usually begin with it. Empty when neither.
  static std::string_view typeOf(std::string_view message);
  // The index of a message's type in kTypes; the last ("other") for any type not listed.
  static std::size_t slot(std::string_view message);
  static std::size_t slotOfType(std::string_view type);

 private:
  std::array<std::atomic<std::uint64_t>, kTypes.size()> counts_{};
};

}  // namespace kov::core
