/*
 * Converts controller bindings to and from JSON text, refuses one that another action already
 * uses, and follows controller events to fire or capture bindings. The matcher keeps a set of held
 * buttons per node, while a capture follows a single node from its first press. Parsing and
 * capture both put a binding's buttons in ascending order, which the matcher's comparison relies
 * on. A BindingCapture serves one capture, since nothing here clears its state once it has
 * answered.
 */
#include "overlay/controller_bindings.hpp"

#include <algorithm>
#include <boost/json.hpp>

#include "core/json.hpp"

namespace kov::overlay {

using platform::controller::Event;

namespace {

constexpr std::size_t kMostButtons = 2;

Result<std::uint32_t> readUnsigned(const boost::json::value* v, std::string_view name, std::uint64_t most) {
  boost::system::error_code ec;
  // A missing or non-numeric value skips the conversion and leaves 0, so the type is tested again
  // below to tell it from a real 0. A negative or fractional number sets ec. The limit `most`
  // keeps the narrowing casts here and in parseBinding lossless.
  const std::uint64_t n = v != nullptr && v->is_number() ? v->to_number<std::uint64_t>(ec) : 0;
  if (v == nullptr || !v->is_number() || ec || n > most)
    return Error{"controller: " + std::string(name) + " is not a number up to " + std::to_string(most)};
  return static_cast<std::uint32_t>(n);
}

// A set iterates in ascending order, so pressing 4 and then 3 gives {3, 4}, the same vector as the
// other way round.
std::vector<std::uint32_t> ascending(std::set<std::uint32_t> buttons) { return {buttons.begin(), buttons.end()}; }

}  // namespace

std::string_view actionText(KeyAction action) {
  switch (action) {
    case kShowHide: return "show or hide the overlay";
    case kEdit: return "switch edit mode";
    case kRepeatCallOut: return "repeat the last call-out";
    case kSilenceCallOuts: return "silence call-outs";
  }
  return "another action";
}

std::string bindingJson(const ButtonBinding& b) {
  if (b.empty()) return {};
  std::string out;
  json::Writer w(out);
  w.beginObject().member("vendor", static_cast<std::int64_t>(b.device.vendor));
  w.member("product", static_cast<std::int64_t>(b.device.product)).member("name", b.device.name);
  w.key("buttons").beginArray();
  for (std::uint32_t button : b.buttons) w.unsignedInteger(button);
  w.endArray().endObject();
  return out;
}

Result<ButtonBinding> parseBinding(std::string_view text) {
  Result<boost::json::value> parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return Error{"controller: a binding is an object"};
  const boost::json::object& o = parsed->get_object();
  ButtonBinding b;
  Result<std::uint32_t> vendor = readUnsigned(o.if_contains("vendor"), "vendor", 0xffff);
  if (!vendor) return vendor.error();
  Result<std::uint32_t> product = readUnsigned(o.if_contains("product"), "product", 0xffff);
  if (!product) return product.error();
  b.device.vendor = static_cast<std::uint16_t>(*vendor);
  b.device.product = static_cast<std::uint16_t>(*product);
  if (Result<void> r = json::readString(o, "name", b.device.name, json::Null::Refused); !r)
    return Error{"controller: name is " + r.error().text};
  const boost::json::value* buttons = o.if_contains("buttons");
  if (buttons == nullptr || !buttons->is_array()) return Error{"controller: buttons is not a list"};
  std::set<std::uint32_t> distinct;
  for (const boost::json::value& v : buttons->get_array()) {
    Result<std::uint32_t> n = readUnsigned(&v, "a button", 0xffffffffu);
    if (!n) return n.error();
    distinct.insert(*n);
  }
  // The set drops repeats, so [3, 3] leaves one button from a list of two and fails the size
  // comparison.
  if (distinct.empty() || distinct.size() > kMostButtons || distinct.size() != buttons->get_array().size())
    return Error{"controller: a binding is one button or two different buttons"};
  b.buttons = ascending(std::move(distinct));
  return b;
}

std::string buttonsText(const ButtonBinding& b) {
  std::string out;
  for (std::uint32_t button : b.buttons) {
    if (!out.empty()) out += " + ";
    out += platform::controller::buttonName(button);
  }
  return out;
}

Result<void> checkBindingFree(const ButtonBindings& bindings, KeyAction action, const ButtonBinding& candidate) {
  for (std::size_t i = 0; i < kKeyActions; ++i) {
    // Only exactly the same buttons clash: {3} and {3, 4} on one device may go to two actions. The
    // action's own slot is skipped, so it can be given its present binding again.
    if (i == action || candidate.empty() || !(bindings[i] == candidate)) continue;
    return Error{"controller: " + buttonsText(candidate) + " on " + candidate.device.name + " already is the button to " +
                 std::string(actionText(static_cast<KeyAction>(i)))};
  }
  return {};
}

std::optional<KeyAction> BindingMatcher::onEvent(const Event& e) {
  if (e.kind == Event::Kind::Gone) {
    // Buttons that were down would otherwise still count as held if the node came back.
    held_.erase(e.node);
    return std::nullopt;
  }
  std::set<std::uint32_t>& held = held_[e.node];
  if (e.kind == Event::Kind::Release) {
    held.erase(e.button);
    return std::nullopt;
  }
  if (!held.insert(e.button).second) return std::nullopt;  // already down
  for (std::size_t i = 0; i < kKeyActions; ++i) {
    const ButtonBinding& b = bindings_[i];
    // This form of std::equal compares lengths too. With only {3, 4} bound, pressing 3 matches
    // nothing, adding 4 fires, and adding 5 gives {3, 4, 5}, which matches nothing.
    if (!b.empty() && b.device == e.id && std::equal(b.buttons.begin(), b.buttons.end(), held.begin(), held.end()))
      return static_cast<KeyAction>(i);
  }
  return std::nullopt;
}

std::optional<Result<ButtonBinding>> BindingCapture::onEvent(const Event& e) {
  if (node_.empty()) {
    if (e.kind != Event::Kind::Press) return std::nullopt;
    node_ = e.node;
    device_ = e.id;
  }
  if (e.node != node_) return std::nullopt;
  switch (e.kind) {
    case Event::Kind::Gone:
      return Result<ButtonBinding>(Error{"controller: " + device_.name + " went away while its buttons were held"});
    case Event::Kind::Press:
      held_.insert(e.button);
      return std::nullopt;
    case Event::Kind::Release:
      if (held_.count(e.button) == 0) return std::nullopt;  // held before the capture began
      if (held_.size() > kMostButtons)
        return Result<ButtonBinding>(Error{"controller: a binding is one button or two held together, not " +
                                           std::to_string(held_.size())});
      // The released button is still in held_, so pressing 3, then 4, and letting go of either
      // yields both.
      return Result<ButtonBinding>(ButtonBinding{device_, ascending(held_)});
  }
  return std::nullopt;
}

}  // namespace kov::overlay
