#pragma once
// The systems a build runs on, the update channel of each, and whether a file is a program for
// one of them. A download whose checksum is right may still be a build for another system (a
// league that publishes one program for all): put in place of the running program it would
// leave nothing that starts.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::update {

enum class System { WindowsX64, LinuxX64 };

// The system this program was built for.
constexpr System thisSystem() {
#if defined(_WIN32) && defined(__x86_64__)
  return System::WindowsX64;
#elif defined(__linux__) && defined(__x86_64__)
  return System::LinuxX64;
#else
#error "the self-update knows no channel for this system: add it to update/program_file.hpp"
#endif
}

// "Windows x86-64", "Linux x86-64".
std::string_view systemName(System system);

// The update channel of `app` on `system`: the app's own name on Windows (the channel the
// league has always served its Windows program on), "<app>-linux-x64" on Linux x86-64.
std::string updateChannel(std::string_view app, System system);

// Whether `head`, the first bytes of a file (64 KiB are plenty), is a program for `system`:
// a PE image (not a DLL) for x86-64 on Windows; an ELF executable for x86-64 on Linux (a fixed
// executable, or a position-independent one, which names its program interpreter; a shared
// library does not). The error reads "not a program for this system (Linux x86-64): " and what
// the file is instead.
Result<void> checkProgramHead(std::string_view head, System system);
// The same for a file; an unreadable file is an error with its cause.
Result<void> checkProgramFile(const std::string& file, System system);

}  // namespace kov::update
