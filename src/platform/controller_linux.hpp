#pragma once
// The Linux backend's decisions, for its tests: which devices are controllers, what a node that
// cannot be opened tells the driver, and the records read from a node.
#include <string>
#include <string_view>
#include <vector>

#include "platform/controller.hpp"

namespace kov::platform::controller {

// A sysfs capabilities/key bitmap ("10000 0 0 ffff0000 0 0 0 0") with a joystick, wheel, pad
// or extra button: keyboards and mice are not controllers.
bool hasControllerButtons(std::string_view bitmap);
// "cannot be opened: Permission denied (…the group or udev rule that gives access…)"
std::string openProblem(int error);
// The button events in `bytes` read from `device`'s node; `partial` keeps a record cut by a read.
std::vector<Event> decodeEvents(const Device& device, std::string& partial, std::string_view bytes);

}  // namespace kov::platform::controller
