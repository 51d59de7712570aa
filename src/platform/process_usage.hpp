#pragma once
// The process's own use of the machine: CPU time so far and resident memory.
#include <cstdint>

#include "base/result.hpp"

namespace kov::platform {

struct ProcessUsage {
  double cpuSeconds = 0;            // user and system time so far, all threads
  std::uint64_t residentBytes = 0;  // memory in use now
};

Result<ProcessUsage> processUsage();

}  // namespace kov::platform
