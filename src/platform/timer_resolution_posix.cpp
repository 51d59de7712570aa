// Linux's timers wake a thread within microseconds of its deadline: nothing to raise.
#include "platform/timer_resolution.hpp"

namespace kov::platform {

Result<void> raiseProcessTimerResolution() { return {}; }
void endProcessTimerResolution() {}

}  // namespace kov::platform
