#pragma once
// Buttons of a wheel or button box bound to the overlay's actions, beside the global keys. A
// binding is one button, or two held together, of one device known by vendor, product and name,
// so it survives a replug and a reboot. It fires once, on the press that makes the buttons held
// on that device exactly its own: never for a subset or a superset, never on a release, and a
// button already down (auto-repeat, a press read twice) does nothing.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/controller.hpp"

namespace kov::overlay {

// The desktop's actions, each with a key, a button binding, or both.
enum KeyAction : std::size_t { kShowHide = 0, kEdit = 1, kRepeatCallOut = 2, kSilenceCallOuts = 3 };
inline constexpr std::size_t kKeyActions = 4;

// "show or hide the overlay", "switch edit mode", …: for a refusal's reason.
std::string_view actionText(KeyAction action);

struct ButtonBinding {
  platform::controller::Identity device;
  std::vector<std::uint32_t> buttons;  // one or two, ascending; none: unbound
  bool empty() const { return buttons.empty(); }
  bool operator==(const ButtonBinding&) const = default;
};
using ButtonBindings = std::array<ButtonBinding, kKeyActions>;

// As stored and sent to the page: {"vendor":…,"product":…,"name":"…","buttons":[…]}; "" for
// none. Reading refuses what is not a binding and says why.
std::string bindingJson(const ButtonBinding& binding);
Result<ButtonBinding> parseBinding(std::string_view text);
// "Button 3 + Button 4"
std::string buttonsText(const ButtonBinding& binding);

// `candidate` for `action`, refused when another action has the same buttons of the same
// device.
Result<void> checkBindingFree(const ButtonBindings& bindings, KeyAction action, const ButtonBinding& candidate);

// Follows the buttons held on each device and answers the action an event fires.
class BindingMatcher {
 public:
  void setBindings(const ButtonBindings& bindings) { bindings_ = bindings; }
  std::optional<KeyAction> onEvent(const platform::controller::Event& event);

 private:
  ButtonBindings bindings_;
  std::map<std::string, std::set<std::uint32_t>> held_;  // by node: two equal wheels stay apart
};

// Waits for the next binding pressed: the buttons held on the first device pressed when the
// first of them is released. Other devices are ignored meanwhile.
class BindingCapture {
 public:
  // Empty until the capture ends; then the binding, or why there is none.
  std::optional<Result<ButtonBinding>> onEvent(const platform::controller::Event& event);

 private:
  std::string node_;
  platform::controller::Identity device_;
  std::set<std::uint32_t> held_;
};

}  // namespace kov::overlay
