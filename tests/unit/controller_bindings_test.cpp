// Wheel buttons bound to the overlay's actions: which events fire which action, how a binding is
// captured, refused and stored.
#include <gtest/gtest.h>

#include "app/diagnostics.hpp"
#include "overlay/controller_bindings.hpp"
#include "overlay/overlay_desktop.hpp"

namespace kov::overlay {
namespace {

using platform::controller::Event;
using platform::controller::Identity;
using Kind = Event::Kind;

// A vendor number, a product number and a name. Bindings refer to this identity and not to the
// device node, which may change when a device is plugged in again.
const Identity kWheel{0x0eb7, 0x0024, "Wheel Base"};
const Identity kBox{0x16d0, 0x0d5a, "Button Box"};

// The defaults are the wheel on event3, so the tables below name a node or device only where it
// matters.
Event press(std::uint32_t b, const std::string& node = "event3", Identity id = kWheel) { return {Kind::Press, node, id, b}; }
Event release(std::uint32_t b, const std::string& node = "event3", Identity id = kWheel) {
  return {Kind::Release, node, id, b};
}
// The button is a filler 0: the event concerns the whole device.
Event gone(const std::string& node = "event3", Identity id = kWheel) { return {Kind::Gone, node, id, 0}; }

// Show/hide: button 1 of the wheel; edit: buttons 2 and 3 of the wheel together; repeat: button
// 1 of the box.
ButtonBindings sampleBindings() {
  // kSilenceCallOuts is left without a button; later tests bind it.
  ButtonBindings b;
  b[kShowHide] = {kWheel, {1}};
  b[kEdit] = {kWheel, {2, 3}};
  b[kRepeatCallOut] = {kBox, {1}};
  return b;
}

// The matcher has to keep the held buttons of each device apart and compare the whole set with the
// bindings, and only when a button goes down. Comparing on releases as well would fire show/hide
// when a chord of 1 and 2 is let go down to 1.
TEST(ControllerBindings, FireOnThePressThatMakesTheHeldButtonsExactlyTheBinding) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::vector<std::optional<KeyAction>> fired;  // one per event
  };
  const auto none = std::nullopt;
  // The chord row traced: press 3 holds {3}, nothing; press 2 holds {2, 3}, which is the edit
  // binding; both releases are silent; the other order fires on the press of 3. In the row with
  // the device gone, remembering button 2 from event3 would make the first press of 3 on event5
  // fire edit too early.
  const Case cases[] = {
      {"press fires, release does not", {press(1), release(1)}, {kShowHide, none}},
      {"held down: a repeated press does not fire again", {press(1), press(1), release(1), press(1)},
       {kShowHide, none, none, kShowHide}},
      {"chord in either order", {press(3), press(2), release(2), release(3), press(2), press(3)},
       {none, kEdit, none, none, none, kEdit}},
      {"subset of a chord fires nothing", {press(2), release(2)}, {none, none}},
      {"superset: a third button held", {press(7), press(2), press(3)}, {none, none, none}},
      {"superset: a single binding with another button held", {press(5), press(1)}, {none, none}},
      {"chord released to one button does not fire that one", {press(1), press(2), release(2)}, {kShowHide, none, none}},
      {"same button of another device", {press(1, "event9", kBox), press(1, "event4", Identity{1, 2, "Pad"})},
       {kRepeatCallOut, none}},
      {"same name, other product", {press(1, "event3", Identity{0x0eb7, 0x0025, "Wheel Base"})}, {none}},
      {"devices' buttons do not combine", {press(2), press(3, "event9", kBox)}, {none, none}},
      {"gone mid-chord, back on another node: the old press is forgotten",
       {press(2), gone(), press(3, "event5"), release(3, "event5"), press(2, "event5"), press(3, "event5")},
       {none, none, none, none, none, kEdit}},
      {"replugged device keeps its binding", {gone(), press(1, "event11")}, {none, kShowHide}},
      {"a release never pressed is ignored", {release(1), press(1)}, {none, kShowHide}},
  };
  // A new matcher for each row, so that buttons left held by one row cannot spoil the next.
  for (const Case& c : cases) {
    BindingMatcher m;
    m.setBindings(sampleBindings());
    // Must hold before the loop, which indexes both lists with the same counter.
    ASSERT_EQ(c.events.size(), c.fired.size()) << c.name;
    for (std::size_t i = 0; i < c.events.size(); ++i) EXPECT_EQ(m.onEvent(c.events[i]), c.fired[i]) << c.name << " #" << i;
  }
}

TEST(ControllerBindings, CaptureEndsOnTheFirstReleaseOfTheFirstDevicePressed) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    std::optional<ButtonBinding> binding;  // none: an error
    // Counted from 0; each earlier event must give no result at all.
    std::size_t endsAt;                    // the event that ends it
  };
  // The chord comes back in ascending order, {4, 9}, although 9 was pressed first. Releasing
  // button 6, whose press the capture never saw, neither ends it nor adds to it. A third button is
  // not refused when it is pressed, but at the first release, event 3; a device that goes away
  // ends the capture at once with an error.
  const Case cases[] = {
      {"one button", {press(4), release(4)}, ButtonBinding{kWheel, {4}}, 1},
      {"chord, released in any order", {press(9), press(4), release(9)}, ButtonBinding{kWheel, {4, 9}}, 2},
      {"other device ignored", {press(4), press(1, "event9", kBox), release(1, "event9", kBox), release(4)},
       ButtonBinding{kWheel, {4}}, 3},
      {"button held before the capture", {release(6), press(4), release(6), release(4)}, ButtonBinding{kWheel, {4}}, 3},
      {"three buttons refused", {press(1), press(2), press(3), release(2)}, std::nullopt, 3},
      {"device gone", {press(1), gone()}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    BindingCapture capture;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
      std::optional<Result<ButtonBinding>> r = capture.onEvent(c.events[i]);
      if (i < c.endsAt) {
        EXPECT_FALSE(r.has_value()) << c.name << " #" << i;
        continue;
      }
      ASSERT_TRUE(r.has_value()) << c.name;
      ASSERT_EQ(r->ok(), c.binding.has_value()) << c.name;
      if (c.binding) {
        // The first star opens the optional (the capture has ended), the second the Result (it
        // ended well).
        EXPECT_EQ(**r, *c.binding) << c.name;
      }
      break;
    }
  }
}

TEST(ControllerBindings, ABindingUsedByAnotherActionIsRefusedWithTheAction) {
  DesktopSettings s;
  s.buttons = sampleBindings();
  Result<DesktopSettings> taken = bindButton(s, kSilenceCallOuts, ButtonBinding{kWheel, {2, 3}});
  ASSERT_FALSE(taken);
  // The message has to name both the device and the action that holds the buttons, so that the
  // user knows which binding to change.
  EXPECT_NE(taken.error().text.find("Wheel Base already is the button to switch edit mode"), std::string::npos)
      << taken.error().text;
  // Its own binding again, and the same buttons of another device, are free.
  EXPECT_TRUE(bindButton(s, kEdit, ButtonBinding{kWheel, {2, 3}}));
  // The changed settings come back in the result, and the binding is looked up there.
  Result<DesktopSettings> other = bindButton(s, kSilenceCallOuts, ButtonBinding{kBox, {2, 3}});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->buttons[kSilenceCallOuts], (ButtonBinding{kBox, {2, 3}}));
}

// A backend that reads whole reports of what is held: a report that swaps one button for another
// must reach the rules as a release before the press, or a single binding would see a chord.
TEST(ControllerBindings, ReportsOfHeldButtonsBecomeReleasesThenPresses) {
  std::vector<std::tuple<Kind, std::uint32_t>> got;
  // From {1, 3, 5} to {2, 3, 6}: button 3 is in both reports and gives no event, 1 and 5 are
  // released, 2 and 6 are pressed. All releases come before the first press.
  for (const Event& e : platform::controller::buttonChanges({1, 3, 5}, {2, 3, 6}, "hid#1", kWheel)) {
    EXPECT_EQ(e.id, kWheel);
    got.emplace_back(e.kind, e.button);
  }
  const std::vector<std::tuple<Kind, std::uint32_t>> expected{
      {Kind::Release, 1}, {Kind::Release, 5}, {Kind::Press, 2}, {Kind::Press, 6}};
  EXPECT_EQ(got, expected);
  // A report equal to the one before it gives no events, so a device that keeps repeating its
  // state causes no presses.
  EXPECT_TRUE(platform::controller::buttonChanges({4}, {4}, "hid#1", kWheel).empty());
  BindingMatcher m;
  ButtonBindings b;
  b[kEdit] = {kWheel, {2}};
  m.setBindings(b);
  std::optional<KeyAction> fired;
  // The matcher never saw button 1 go down and ignores its release; the press of 2 then makes the
  // held set exactly {2}, and edit fires.
  for (const Event& e : platform::controller::buttonChanges({1}, {2}, "hid#1", kWheel))
    if (auto a = m.onEvent(e)) fired = a;
  EXPECT_EQ(fired, kEdit);
}

TEST(ControllerBindings, StoredFormReadsBackAndRefusesWhatIsNotABinding) {
  // The quotes in the name must be escaped to survive the JSON, and the button numbers are too
  // large for a single byte.
  const ButtonBinding chord{Identity{0x046d, 0xc24f, "G29 \"Racing\" Wheel"}, {288, 300}};
  Result<ButtonBinding> back = parseBinding(bindingJson(chord));
  ASSERT_TRUE(back) << back.error().text;
  EXPECT_EQ(*back, chord);
  EXPECT_EQ(bindingJson(ButtonBinding{}), "");
  // Among the refused: no vendor, 65536 (one past what 16 bits hold), a negative vendor, a name
  // that is null, and buttons given as text or as a fraction. The list must hold one or two
  // different buttons, so none, three, or the same one twice is refused too.
  const char* bad[] = {
      "",
      "[]",
      R"({"product":1,"name":"x","buttons":[1]})",
      R"({"vendor":65536,"product":1,"name":"x","buttons":[1]})",
      R"({"vendor":-1,"product":1,"name":"x","buttons":[1]})",
      R"({"vendor":1,"product":1,"name":null,"buttons":[1]})",
      R"({"vendor":1,"product":1,"name":"x","buttons":[]})",
      R"({"vendor":1,"product":1,"name":"x","buttons":[1,2,3]})",
      R"({"vendor":1,"product":1,"name":"x","buttons":[2,2]})",
      R"({"vendor":1,"product":1,"name":"x","buttons":["1"]})",
      R"({"vendor":1,"product":1,"name":"x","buttons":[1.5]})",
  };
  for (const char* text : bad) EXPECT_FALSE(parseBinding(text)) << text;
}

// What the diagnostics and --doctor say: only a device that cannot be read fails; a bound device
// away is no fault; nothing seen says so, with why none could be looked for.
TEST(ControllerBindings, DiagnosticsListEachDeviceWithItsBindings) {
  using platform::controller::Device;
  ButtonBindings bindings = sampleBindings();
  // Bound to a device that is absent from the list below, which calls for a line of its own.
  bindings[kSilenceCallOuts] = {Identity{9, 9, "Old Pad"}, {4}};
  // The node, the identity, whether the device can be read, and the reason when it cannot.
  const std::vector<Device> devices{
      {"/dev/input/event3", kWheel, true, ""},
      {"/dev/input/event9", kBox, false, "cannot be opened: Permission denied (…)"},
  };
  std::vector<std::pair<bool, std::string>> got;
  for (const app::Check& c : app::controllerChecks(devices, bindings, "")) got.emplace_back(c.ok, c.text);
  // The button words are taken from buttonName, so this test does not depend on how it puts them.
  const std::string wheelButtons = platform::controller::buttonName(1) + ": show or hide the overlay; " +
                                   platform::controller::buttonName(2) + " + " + platform::controller::buttonName(3) +
                                   ": switch edit mode";
  // Devices present come first, in the order given, then bound devices that are away. The
  // unreadable box gets its error alone, without its repeat binding.
  const std::vector<std::pair<bool, std::string>> expected{
      {true, "controller Wheel Base is read: " + wheelButtons},
      {false, "controller Button Box (/dev/input/event9) cannot be opened: Permission denied (…)"},
      {true, "controller Old Pad is not connected; its buttons wait for it: " + platform::controller::buttonName(4) +
                 ": silence call-outs"},
  };
  EXPECT_EQ(got, expected);
  // With no devices and no bindings there is still one line, and it passes: the reason is only
  // quoted in brackets.
  const std::vector<app::Check> none = app::controllerChecks({}, ButtonBindings{}, "controller: /dev/input: No such file or directory");
  ASSERT_EQ(none.size(), 1u);
  EXPECT_TRUE(none[0].ok);
  EXPECT_EQ(none[0].text, "controllers: none seen (controller: /dev/input: No such file or directory)");
}

}  // namespace
}  // namespace kov::overlay
