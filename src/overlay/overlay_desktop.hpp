#pragma once
// The overlay's place on the driver's desktop: his global keys and wheel buttons (show or hide
// the overlay, edit mode on or off, repeat the last call-out, silence the call-outs) and the
// monitor the overlay window covers. Kept in the overlay settings
// store under a profile of their own, read at start, and changed from the control page through
// the `/overlay-desktop` route, which also tells the page the monitors and what became of each
// key. A driver who never sets them has no keys and the primary monitor.
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "overlay/controller_bindings.hpp"
#include "overlay/overlay_settings.hpp"
#include "platform/hotkey.hpp"
#include "platform/screen.hpp"

namespace kov::overlay {

// No layout profile has an id of this form ("default", "p_<time>"), so the overlay page never
// asks for it.
inline constexpr const char* kDesktopProfile = "kov_desktop";
inline constexpr const char* kShowHideKeyName = "hotkey_show_hide";
inline constexpr const char* kEditKeyName = "hotkey_edit";
inline constexpr const char* kRepeatKeyName = "hotkey_repeat";
inline constexpr const char* kSilenceKeyName = "hotkey_silence";
inline constexpr const char* kMonitorKeyName = "monitor";

struct DesktopSettings {
  std::array<std::string, kKeyActions> keys;  // each in its one spelling; empty: no key
  ButtonBindings buttons;
  platform::screen::MonitorChoice monitor;    // empty: the primary monitor
  bool operator==(const DesktopSettings&) const = default;
};

// What is stored; a stored value that does not read (a key the table no longer has, a monitor
// that is not an object of numbers) counts as unset.
DesktopSettings loadDesktopSettings(const OverlaySettingsStore& store);
void saveDesktopSettings(OverlaySettingsStore& store, const DesktopSettings& settings);

// A POST body over the current settings: an object with any of "showHideKey", "editKey",
// "repeatKey" and "silenceKey" (a key's text, "" for none), "showHideButton", "editButton",
// "repeatButton" and "silenceButton" (null to clear; a binding is set by capturing it), and "monitor" (null for the primary, or an object with "name" and
// "x", "y", "width", "height"). An error says what is wrong, for the page to show.
Result<DesktopSettings> applyDesktopChange(std::string_view body, DesktopSettings current);

// The keys to grab and, for each, the action it stands for.
struct KeyGrabs {
  std::vector<platform::hotkey::Hotkey> keys;
  std::vector<KeyAction> actions;
};
KeyGrabs keyGrabs(const DesktopSettings& settings);

// The action a page names ("showHide", "edit", "repeat", "silence").
std::optional<KeyAction> actionNamed(std::string_view name);
// A captured binding for `action`, refused when another action has it.
Result<DesktopSettings> bindButton(DesktopSettings current, KeyAction action, const ButtonBinding& binding);

// What the route answers.
struct DesktopView {
  DesktopSettings settings;
  std::array<platform::hotkey::State, kKeyActions> keyStates{};
  std::vector<platform::controller::Device> controllers;
  std::optional<KeyAction> capturing;  // the action waiting for a press on a controller
  std::vector<platform::screen::Monitor> monitors;
  std::string windowSystem;  // empty without windows
};
std::string desktopJson(const DesktopView& view);

}  // namespace kov::overlay
