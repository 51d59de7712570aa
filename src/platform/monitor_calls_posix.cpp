/*
 * Answers an empty list without asking the system for anything.
 */
#include "platform/monitor_calls.hpp"

namespace kov::platform::monitors {

std::vector<screen::Monitor> withoutToolkit() { return {}; }

}  // namespace kov::platform::monitors
