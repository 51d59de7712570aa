/*
 * Turns a Host value into what differs between the two: test names, program paths, line ends and
 * the way a process is started. Callers can then run one test body on either host.
 */
#include "support/host.hpp"

#include "support/wine.hpp"

namespace kov::test {

std::string hostName(const testing::TestParamInfo<Host>& info) {
  return info.param == Host::Wine ? "Wine" : "Linux";
}

// GoogleTest finds this overload through the namespace of Host and prints the name in failure
// messages.
void PrintTo(Host host, std::ostream* out) { *out << (host == Host::Wine ? "Wine" : "Linux"); }

std::string withLinuxLineEnds(std::string text) {
  std::string out;
  // Drops a carriage return only when a line feed follows: "a\r\nb" becomes "a\nb", while a lone
  // one, even at the very end, is kept.
  for (std::size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) out += text[i];
  return out;
}

std::filesystem::path programFor(Host host, const std::string& name) {
  return host == Host::Wine ? windowsBinary(name + ".exe") : binaryPath(name);
}

std::string appFileName(Host host) { return host == Host::Wine ? "kov_driver_control.exe" : "kov_driver_control"; }

std::unique_ptr<Process> startOn(Host host, const std::filesystem::path& program, std::vector<std::string> args,
                                 const std::filesystem::path& workDir, std::vector<std::string> extraEnv) {
  if (host == Host::Wine) return startUnderWine(program, std::move(args), workDir, std::move(extraEnv));
  return std::make_unique<Process>(program, std::move(args), workDir, std::move(extraEnv));
}

}  // namespace kov::test
