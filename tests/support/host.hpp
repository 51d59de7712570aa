#pragma once
// Where a test runs the application: the Linux build natively, or the Windows build under Wine
// (in the run's prefix, see support/wine.hpp). Tests whose behaviour is the same on both are
// written once as parameterised tests and instantiated for each host with KOV_ON_EACH_HOST.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/process.hpp"

namespace kov::test {

enum class Host { Linux, Wine };

// The test-name suffix of a host: "Linux" or "Wine" (ctest gives the Wine ones their prefix).
std::string hostName(const testing::TestParamInfo<Host>& info);
void PrintTo(Host host, std::ostream* out);

// A program's text output with Windows line ends (a Windows program's standard streams are
// text streams) as Linux ones.
std::string withLinuxLineEnds(std::string text);

// A program of this build for `host`: `name` natively, <build>/windows/`name`.exe under Wine.
std::filesystem::path programFor(Host host, const std::string& name);
// The file name of the application's executable on `host`.
std::string appFileName(Host host);

// Starts `program` (a path from programFor or a copy of one) on `host` in `workDir`.
std::unique_ptr<Process> startOn(Host host, const std::filesystem::path& program, std::vector<std::string> args,
                                 const std::filesystem::path& workDir, std::vector<std::string> extraEnv = {});

// The base of the tests run on each host.
class OnEachHost : public testing::TestWithParam<Host> {
 protected:
  Host host() const { return GetParam(); }
};

}  // namespace kov::test

#define KOV_ON_EACH_HOST(Suite) \
  INSTANTIATE_TEST_SUITE_P(, Suite, testing::Values(Host::Linux, Host::Wine), hostName)
