/*
 * Keeps the fuzz targets by name, gives them one scratch folder per process, and aborts when an
 * invariant breaks.
 */
#include <cstdio>
#include <cstdlib>
#include <map>
#include <unistd.h>

#include "base/log.hpp"
#include "fuzz_target.hpp"

namespace kov::fuzz {

namespace {
// Built on first use, so a Registration constructed during static initialisation finds the map
// ready.
std::map<std::string, TargetFn, std::less<>>& registry() {
  static std::map<std::string, TargetFn, std::less<>> targets;
  return targets;
}
}  // namespace

Registration::Registration(const char* name, TargetFn fn) { registry()[name] = fn; }

TargetFn findTarget(std::string_view name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second;
}

const std::filesystem::path& scratch() {
  static const std::filesystem::path dir = [] {
    // The process id keeps concurrent runs apart: process 4242 gets kov-fuzz-4242.
    std::filesystem::path d = std::filesystem::temp_directory_path() / ("kov-fuzz-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    log::open("/dev/null", log::OpenMode::Append);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return d;
  }();
  return dir;
}

void fail(std::string_view what) {
  // The precision bounds the print, since a string_view need not end in a null.
  std::fprintf(stderr, "fuzz: invariant broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

}  // namespace kov::fuzz
