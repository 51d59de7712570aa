#pragma once
// The simulator's command line; `usage()` is its --help, control commands included.
#include <string>
#include <vector>

#include "base/result.hpp"
#include "session.hpp"

namespace lmusim {

struct Options {
  std::string shmName = "LMU_Data";
  unsigned short restPort = 6397;
  double rateHz = 50;
  SessionConfig session;
  std::vector<Check> failing;
  bool showHelp = false;
};

kov::Result<Options> parseOptions(const std::vector<std::string>& args);
std::string usage();

}  // namespace lmusim
