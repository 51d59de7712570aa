/*
 * Turns hotkey text such as "Ctrl+Shift+F5" into modifier bits and key codes, and back into text.
 * A fixed table gives each key its X keysym and its Windows virtual-key code together, so one
 * parsed hotkey serves either system. Parsing splits at plus signs, sorts the parts into modifiers
 * and a single key, and refuses the rest with a message that quotes the input. Writing uses a
 * fixed modifier order, so different spellings of one hotkey come out the same.
 */
#include "platform/hotkey.hpp"

#include <array>
#include <vector>

#include "base/text.hpp"

namespace kov::platform::hotkey {

namespace {

// One key under both numbering schemes. The function flag marks F1 to F24, which parse accepts
// without a modifier.
struct KeyCodes {
  std::string name;
  unsigned long keysym;
  unsigned virtualKey;
  bool function;
};

// Letters, digits, F1 to F24, the number pad and the keys a driver can spare beside them.
const std::vector<KeyCodes>& keyTable() {
  // Built on the first call and constant afterwards, so parse can hold a pointer to an entry.
  static const std::vector<KeyCodes> table = [] {
    std::vector<KeyCodes> t;
    // The keysym is that of the lower-case letter, the virtual key that of the capital: A gets
    // 0x61 and 0x41.
    for (char c = 'A'; c <= 'Z'; ++c) t.push_back({std::string(1, c), static_cast<unsigned long>(text::asciiLower(c)), static_cast<unsigned>(c), false});
    for (char c = '0'; c <= '9'; ++c) t.push_back({std::string(1, c), static_cast<unsigned long>(c), static_cast<unsigned>(c), false});
    auto numbered = [](std::string name, unsigned n) { return name.append(std::to_string(n)); };
    // Both ranges are consecutive, so F5 is 0xffbe + 4 = 0xffc2 and 0x70 + 4 = 0x74.
    for (unsigned n = 1; n <= 24; ++n) t.push_back({numbered("F", n), 0xffbeul + n - 1, 0x70u + n - 1, true});
    for (unsigned n = 0; n <= 9; ++n) t.push_back({numbered("Numpad", n), 0xffb0ul + n, 0x60u + n, false});
    const KeyCodes named[] = {
        {"Space", 0x20, 0x20, false},       {"Insert", 0xff63, 0x2d, false},  {"Delete", 0xffff, 0x2e, false},
        {"Home", 0xff50, 0x24, false},      {"End", 0xff57, 0x23, false},     {"PageUp", 0xff55, 0x21, false},
        {"PageDown", 0xff56, 0x22, false},  {"Up", 0xff52, 0x26, false},      {"Down", 0xff54, 0x28, false},
        {"Left", 0xff51, 0x25, false},      {"Right", 0xff53, 0x27, false},   {"Pause", 0xff13, 0x13, false},
        {"ScrollLock", 0xff14, 0x91, false}, {"Tab", 0xff09, 0x09, false},    {"Backspace", 0xff08, 0x08, false},
        {"Enter", 0xff0d, 0x0d, false},
    };
    t.insert(t.end(), std::begin(named), std::end(named));
    return t;
  }();
  return table;
}

struct ModifierName {
  std::string_view name;
  Modifier bit;
};
// Aliases share a bit, so "Ctrl+Control+A" is refused as naming a modifier twice.
constexpr std::array<ModifierName, 6> kModifierNames{{
    {"Ctrl", kCtrl}, {"Control", kCtrl}, {"Shift", kShift}, {"Alt", kAlt}, {"Super", kSuper}, {"Win", kSuper}}};
// The order `text` writes them in.
constexpr std::array<ModifierName, 4> kModifierOrder{{{"Ctrl", kCtrl}, {"Shift", kShift}, {"Alt", kAlt}, {"Super", kSuper}}};

Error refused(std::string_view textIn, std::string_view why) {
  std::string out = "hotkey: \"";
  out.append(textIn).append("\" ").append(why);
  return Error{std::move(out)};
}

}  // namespace

Result<Hotkey> parse(std::string_view in) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    const std::size_t plus = in.find('+', start);
    // An empty piece is kept, so "Ctrl+" yields "Ctrl" and "" and is refused below; the plus sign
    // itself can therefore not be a key.
    parts.push_back(text::trim(in.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start)));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Tested before the parts, so blank input gets this message and not the one about an empty part.
  if (text::trim(in).empty()) return Error{"hotkey: empty"};
  Hotkey out;
  const KeyCodes* key = nullptr;
  for (std::string_view part : parts) {
    if (part.empty()) return refused(in, "has an empty part");
    bool isModifier = false;
    for (const ModifierName& m : kModifierNames) {
      if (!text::equalsIgnoreCase(part, m.name)) continue;
      if (out.modifiers & m.bit) return refused(in, std::string("names ").append(m.name).append(" twice"));
      out.modifiers |= m.bit;
      isModifier = true;
    }
    if (isModifier) continue;
    // Holds for a repeated key too: "Ctrl+A+A" is refused.
    if (key != nullptr) return refused(in, "names two keys");
    for (const KeyCodes& k : keyTable())
      if (text::equalsIgnoreCase(part, k.name)) key = &k;
    if (key == nullptr) return refused(in, std::string("names an unknown key: ").append(part));
  }
  if (key == nullptr) return refused(in, "has no key besides its modifiers");
  // "A" alone is refused, while "Shift+A" and "F5" pass.
  if (out.modifiers == 0 && !key->function)
    return refused(in, "needs Ctrl, Alt, Shift or Super (only F1 to F24 stand alone)");
  // The table's spelling replaces the user's: "pageup" is stored as "PageUp".
  out.key = key->name;
  out.keysym = key->keysym;
  out.virtualKey = key->virtualKey;
  return out;
}

// The result parses back to the same hotkey: "shift+control+a" is written as "Ctrl+Shift+A".
std::string text(const Hotkey& key) {
  std::string out;
  for (const ModifierName& m : kModifierOrder) {
    if (!(key.modifiers & m.bit)) continue;
    out += m.name;
    out += '+';
  }
  return out.append(key.key);
}

std::string_view stateName(State s) {
  switch (s) {
    case State::Registered: return "registered";
    case State::Taken: return "taken";
    case State::Unavailable: return "unavailable";
    // Leaves the switch to share the final return with a value outside the enumerators.
    case State::None: break;
  }
  return "none";
}

}  // namespace kov::platform::hotkey
