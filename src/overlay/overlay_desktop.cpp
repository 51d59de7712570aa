/*
 * Moves the desktop settings between their three forms: text values in the settings store, a
 * DesktopSettings in memory, and the JSON exchanged with the page. Loading drops whatever does not
 * parse, while a change from the page is refused with a reason at the first thing wrong. Changes
 * work on a copy of the current settings and return it, so saving the result with
 * saveDesktopSettings is a separate step. Per-action arrays are indexed by KeyAction throughout,
 * except in KeyGrabs, which lists only the actions that have a key.
 */
#include "overlay/overlay_desktop.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "core/json.hpp"

namespace kov::overlay {

namespace {

// This table and the ones below are indexed by KeyAction, so their order must follow the enum. The
// store names also find values saved earlier: renaming one makes its saved setting read as unset.
constexpr std::array<const char*, kKeyActions> kStoreNames{kShowHideKeyName, kEditKeyName, kRepeatKeyName,
                                                           kSilenceKeyName};
constexpr std::array<const char*, kKeyActions> kActionNames{"showHide", "edit", "repeat", "silence"};
constexpr std::array<const char*, kKeyActions> kBodyNames{"showHideKey", "editKey", "repeatKey", "silenceKey"};
constexpr std::array<const char*, kKeyActions> kButtonBodyNames{"showHideButton", "editButton", "repeatButton",
                                                                "silenceButton"};
constexpr std::array<const char*, kKeyActions> kButtonStoreNames{"button_show_hide", "button_edit", "button_repeat",
                                                                 "button_silence"};

void writeArea(json::Writer& w, const platform::screen::Area& a) {
  w.member("x", a.x).member("y", a.y).member("width", a.width).member("height", a.height);
}

// No choice becomes empty text, which loadDesktopSettings takes as unset without parsing it.
std::string monitorText(const platform::screen::MonitorChoice& m) {
  if (m.empty()) return {};
  std::string out;
  json::Writer w(out);
  w.beginObject().member("name", m.name);
  writeArea(w, m.area);
  w.endObject();
  return out;
}

// An integer member that fits an int.
Result<int> readCoordinate(const boost::json::object& o, std::string_view name) {
  const boost::json::value* v = o.if_contains(name);
  if (v == nullptr || !v->is_number()) return Error{"monitor: " + std::string(name) + " is not a number"};
  boost::system::error_code ec;
  // The conversion must be exact: 1920.5 and 3000000000 both set ec, the first for its fraction
  // and the second because it exceeds an int32.
  const auto n = v->to_number<std::int32_t>(ec);
  if (ec) return Error{"monitor: " + std::string(name) + " is not a whole number of pixels"};
  return static_cast<int>(n);
}

// Reads both the stored monitor and the one in a request body, so the two follow the same rules.
// Null gives the empty choice, which stands for the primary monitor.
Result<platform::screen::MonitorChoice> readMonitor(const boost::json::value& v) {
  if (v.is_null()) return platform::screen::MonitorChoice{};
  if (!v.is_object()) return Error{"monitor: not an object"};
  const boost::json::object& o = v.get_object();
  platform::screen::MonitorChoice m;
  if (Result<void> name = json::readString(o, "name", m.name); !name) return Error{"monitor: name is " + name.error().text};
  int* fields[] = {&m.area.x, &m.area.y, &m.area.width, &m.area.height};
  const char* names[] = {"x", "y", "width", "height"};
  for (std::size_t i = 0; i < 4; ++i) {
    Result<int> n = readCoordinate(o, names[i]);
    if (!n) return n.error();
    *fields[i] = *n;
  }
  // Only the size has to be positive; x and y may be negative, as for a monitor to the left of the
  // primary one.
  if (m.area.width <= 0 || m.area.height <= 0) return Error{"monitor: no area"};
  return m;
}

// The binding with its buttons' names and whether its device is connected now.
void writeButton(json::Writer& w, std::string_view name, const ButtonBinding& b,
                 const std::vector<platform::controller::Device>& controllers) {
  if (b.empty()) {
    w.key(name).null();
    return;
  }
  // Compares identities, not nodes, so any one of several equal devices counts as the bound one.
  const bool connected = std::any_of(controllers.begin(), controllers.end(),
                                     [&](const platform::controller::Device& d) { return d.id == b.device; });
  w.key(name).beginObject().member("device", b.device.name).member("vendor", static_cast<std::int64_t>(b.device.vendor));
  w.member("product", static_cast<std::int64_t>(b.device.product)).member("buttons", buttonsText(b));
  w.member("connected", connected).endObject();
}

}  // namespace

DesktopSettings loadDesktopSettings(const OverlaySettingsStore& store) {
  DesktopSettings out;
  // Each value is parsed on its own, so one that fails leaves just its own setting at the default.
  // Keys go through parse and text to come out in their one spelling, which the duplicate check in
  // applyDesktopChange compares as plain strings.
  for (std::size_t i = 0; i < kKeyActions; ++i) {
    if (Result<platform::hotkey::Hotkey> key = platform::hotkey::parse(store.get(kDesktopProfile, kStoreNames[i])))
      out.keys[i] = platform::hotkey::text(*key);
    if (Result<ButtonBinding> b = parseBinding(store.get(kDesktopProfile, kButtonStoreNames[i]))) out.buttons[i] = *b;
  }
  const std::string monitor = store.get(kDesktopProfile, kMonitorKeyName);
  if (!monitor.empty()) {
    if (Result<boost::json::value> v = json::parse(monitor)) {
      if (Result<platform::screen::MonitorChoice> m = readMonitor(*v)) out.monitor = *m;
    }
  }
  return out;
}

// Makes nine set calls, two for each action and one for the monitor, each taking its own snapshot
// of the store. Unset values are written as empty text, which is how a cleared key or button
// replaces the old one.
void saveDesktopSettings(OverlaySettingsStore& store, const DesktopSettings& settings) {
  for (std::size_t i = 0; i < kKeyActions; ++i) {
    store.set(kDesktopProfile, kStoreNames[i], settings.keys[i]);
    store.set(kDesktopProfile, kButtonStoreNames[i], bindingJson(settings.buttons[i]));
  }
  store.set(kDesktopProfile, kMonitorKeyName, monitorText(settings.monitor));
}

// `current` is the caller's settings by value, so an error return part way through discards the
// changes already made to it: a body applies whole or not at all.
Result<DesktopSettings> applyDesktopChange(std::string_view body, DesktopSettings current) {
  Result<boost::json::value> parsed = json::parse(body);
  if (!parsed || !parsed->is_object()) return Error{"not a JSON object"};
  const boost::json::object& o = parsed->get_object();
  for (std::size_t i = 0; i < kKeyActions; ++i) {
    // Starts from the present key, so a body that leaves the member out keeps it, while an
    // explicit empty string clears it below.
    std::string text = current.keys[i];
    if (Result<void> r = json::readString(o, kBodyNames[i], text, json::Null::Refused); !r)
      return Error{std::string(kBodyNames[i]) + ": " + r.error().text};
    if (text.empty()) {
      current.keys[i].clear();
      continue;
    }
    Result<platform::hotkey::Hotkey> key = platform::hotkey::parse(text);
    if (!key) return key.error();
    current.keys[i] = platform::hotkey::text(*key);
  }
  // Runs after all four keys are read, so only the final set is compared: a body that swaps the
  // keys of two actions passes. Starting j at i + 1 looks at each pair once.
  for (std::size_t i = 0; i < kKeyActions; ++i) {
    for (std::size_t j = i + 1; j < kKeyActions; ++j) {
      if (!current.keys[i].empty() && current.keys[i] == current.keys[j])
        return Error{"hotkey: " + current.keys[j] + " cannot both " + std::string(actionText(static_cast<KeyAction>(i))) +
                     " and " + std::string(actionText(static_cast<KeyAction>(j)))};
    }
    // Leaving the member out keeps the binding. A new one comes in through bindButton instead,
    // where checkBindingFree is applied.
    if (const boost::json::value* b = o.if_contains(kButtonBodyNames[i])) {
      if (!b->is_null()) return Error{std::string(kButtonBodyNames[i]) + ": only null (clear) is taken here"};
      current.buttons[i] = {};
    }
  }
  if (const boost::json::value* m = o.if_contains("monitor")) {
    Result<platform::screen::MonitorChoice> monitor = readMonitor(*m);
    if (!monitor) return monitor.error();
    current.monitor = *monitor;
  }
  return current;
}

// The inverse of kActionNames, the table desktopJson uses to name the capturing action, so a page
// can send back the name it was given.
std::optional<KeyAction> actionNamed(std::string_view name) {
  for (std::size_t i = 0; i < kKeyActions; ++i)
    if (name == kActionNames[i]) return static_cast<KeyAction>(i);
  return std::nullopt;
}

Result<DesktopSettings> bindButton(DesktopSettings current, KeyAction action, const ButtonBinding& binding) {
  // Checked before the assignment, against the other actions only, so capturing the same buttons
  // again for the same action succeeds.
  if (Result<void> free = checkBindingFree(current.buttons, action, binding); !free) return free.error();
  current.buttons[action] = binding;
  return current;
}

// The two vectors grow together, and a position in them is not a KeyAction. With only the edit and
// silence keys set, keys has two entries and actions[1] is kSilenceCallOuts, although its value is
// 3.
KeyGrabs keyGrabs(const DesktopSettings& settings) {
  KeyGrabs out;
  for (std::size_t i = 0; i < kKeyActions; ++i) {
    if (settings.keys[i].empty()) continue;
    if (Result<platform::hotkey::Hotkey> key = platform::hotkey::parse(settings.keys[i])) {
      out.keys.push_back(*key);
      out.actions.push_back(static_cast<KeyAction>(i));
    }
  }
  return out;
}

std::string desktopJson(const DesktopView& view) {
  std::string out;
  json::Writer w(out);
  w.beginObject();
  for (std::size_t i = 0; i < kKeyActions; ++i) {
    w.key(kBodyNames[i]).beginObject();
    // keyStates is read by action, so a state obtained for an entry of KeyGrabs has to be placed
    // through KeyGrabs::actions.
    w.member("key", view.settings.keys[i]).member("state", platform::hotkey::stateName(view.keyStates[i]));
    w.endObject();
    writeButton(w, kButtonBodyNames[i], view.settings.buttons[i], view.controllers);
  }
  w.key("controllers").beginArray();
  for (const platform::controller::Device& d : view.controllers) {
    w.beginObject().member("name", d.id.name).member("vendor", static_cast<std::int64_t>(d.id.vendor));
    w.member("product", static_cast<std::int64_t>(d.id.product)).member("node", d.node);
    w.member("readable", d.readable).member("problem", d.problem).endObject();
  }
  w.endArray();
  if (view.capturing)
    w.member("capturing", kActionNames[*view.capturing]);
  else
    w.key("capturing").null();
  const platform::screen::MonitorChoice& chosen = view.settings.monitor;
  if (chosen.empty()) {
    w.key("monitor").null();
  } else {
    w.key("monitor").beginObject().member("name", chosen.name);
    writeArea(w, chosen.area);
    // A chosen monitor that is not among the present ones is still reported, with connected false,
    // so the choice stays visible while it is unplugged.
    w.member("connected", platform::screen::findMonitor(view.monitors, chosen) != nullptr).endObject();
  }
  w.key("monitors").beginArray();
  for (const platform::screen::Monitor& m : view.monitors) {
    w.beginObject().member("name", m.name);
    writeArea(w, m.area);
    w.member("scale", m.scale).member("primary", m.primary).endObject();
  }
  w.endArray();
  if (view.windowSystem.empty())
    w.key("windowSystem").null();
  else
    w.member("windowSystem", view.windowSystem);
  w.endObject();
  return out;
}

}  // namespace kov::overlay
