#pragma once
// The overlay's place on the driver's desktop: his two global keys (show or hide the overlay,
// edit mode on or off) and the monitor the overlay window covers. Kept in the overlay settings
// store under a profile of their own, read at start, and changed from the control page through
// the `/overlay-desktop` route, which also tells the page the monitors and what became of each
// key. A driver who never sets them has no keys and the primary monitor.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "overlay/overlay_settings.hpp"
#include "platform/hotkey.hpp"
#include "platform/screen.hpp"

namespace kov::overlay {

// No layout profile has an id of this form ("default", "p_<time>"), so the overlay page never
// asks for it.
inline constexpr const char* kDesktopProfile = "kov_desktop";
inline constexpr const char* kShowHideKeyName = "hotkey_show_hide";
inline constexpr const char* kEditKeyName = "hotkey_edit";
inline constexpr const char* kMonitorKeyName = "monitor";

enum KeyAction : std::size_t { kShowHide = 0, kEdit = 1 };
inline constexpr std::size_t kKeyActions = 2;

struct DesktopSettings {
  std::array<std::string, kKeyActions> keys;  // each in its one spelling; empty: no key
  platform::screen::MonitorChoice monitor;    // empty: the primary monitor
  bool operator==(const DesktopSettings&) const = default;
};

// What is stored; a stored value that does not read (a key the table no longer has, a monitor
// that is not an object of numbers) counts as unset.
DesktopSettings loadDesktopSettings(const OverlaySettingsStore& store);
void saveDesktopSettings(OverlaySettingsStore& store, const DesktopSettings& settings);

// A POST body over the current settings: an object with any of "showHideKey" and "editKey"
// (a key's text, "" for none) and "monitor" (null for the primary, or an object with "name" and
// "x", "y", "width", "height"). An error says what is wrong, for the page to show.
Result<DesktopSettings> applyDesktopChange(std::string_view body, DesktopSettings current);

// The keys to grab and, for each, the action it stands for.
struct KeyGrabs {
  std::vector<platform::hotkey::Hotkey> keys;
  std::vector<KeyAction> actions;
};
KeyGrabs keyGrabs(const DesktopSettings& settings);

// What the route answers.
struct DesktopView {
  DesktopSettings settings;
  std::array<platform::hotkey::State, kKeyActions> keyStates{};
  std::vector<platform::screen::Monitor> monitors;
  std::string windowSystem;  // empty without windows
};
std::string desktopJson(const DesktopView& view);

}  // namespace kov::overlay
