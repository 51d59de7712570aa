#pragma once
// Global keys: the text a driver writes ("Ctrl+Shift+F9"), the key it names on each platform,
// and whether the desktop let us have it. A key without Ctrl, Alt, Shift or Super is refused
// unless it is a function key: a bare letter would be taken from the game's own controls.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace kov::platform::hotkey {

enum Modifier : unsigned { kCtrl = 1, kShift = 2, kAlt = 4, kSuper = 8 };

struct Hotkey {
  unsigned modifiers = 0;  // Modifier bits
  std::string key;         // the key's own name, as the table spells it ("F9", "A", "PageUp")
  unsigned long keysym = 0;  // X11
  unsigned virtualKey = 0;   // Windows
  bool operator==(const Hotkey&) const = default;
};

// Modifiers and one key joined by '+', any case, spaces around the parts allowed. The answer
// carries the key's codes; `text` writes it back in one spelling ("ctrl + shift+f9" becomes
// "Ctrl+Shift+F9").
Result<Hotkey> parse(std::string_view text);
std::string text(const Hotkey& key);

// The modifier masks of each platform: X11's ShiftMask, ControlMask, Mod1Mask (Alt) and Mod4Mask
// (Super); Windows' MOD_ALT, MOD_CONTROL, MOD_SHIFT and MOD_WIN.
constexpr unsigned x11Modifiers(unsigned m) {
  return ((m & kShift) ? 0x01u : 0u) | ((m & kCtrl) ? 0x04u : 0u) | ((m & kAlt) ? 0x08u : 0u) |
         ((m & kSuper) ? 0x40u : 0u);
}
constexpr unsigned windowsModifiers(unsigned m) {
  return ((m & kAlt) ? 0x1u : 0u) | ((m & kCtrl) ? 0x2u : 0u) | ((m & kShift) ? 0x4u : 0u) |
         ((m & kSuper) ? 0x8u : 0u);
}

// What became of a key asked for: none asked for; ours; held by another program; or no global
// keys on this desktop (a Wayland session without X, or no display at all).
enum class State { None, Registered, Taken, Unavailable };
std::string_view stateName(State s);  // "none", "registered", "taken", "unavailable"

// Takes `keys` for the whole desktop in place of those taken before (an empty list gives them
// all back); pressed(i) runs on the UI thread each time keys[i] goes down (holding it down does
// not repeat). Answers each key's state, in order. UI thread. Without a display every key is
// unavailable.
std::vector<State> grab(const std::vector<Hotkey>& keys, std::function<void(std::size_t)> pressed);

}  // namespace kov::platform::hotkey
