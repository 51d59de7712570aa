#pragma once
// One fuzz target per file: KOV_FUZZ_TARGET(name) { ...body over data, size... }. Built for
// libFuzzer the body is LLVMFuzzerTestOneInput; built for the replay it is registered under its
// name so one program can feed a whole corpus to any target.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace kov::fuzz {

using TargetFn = int (*)(const std::uint8_t*, std::size_t);

struct Registration {
  Registration(const char* name, TargetFn fn);
};
TargetFn findTarget(std::string_view name);

inline std::string_view asText(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A scratch folder of this process's own, made once: files the targets write go there, and the
// application's log goes nowhere.
const std::filesystem::path& scratch();

// Stops the run with a message when an invariant of the code under test does not hold.
[[noreturn]] void fail(std::string_view what);
inline void check(bool condition, std::string_view what) {
  if (!condition) fail(what);
}

}  // namespace kov::fuzz

#ifdef KOV_LIBFUZZER
#define KOV_FUZZ_ENTRY(name)                                                              \
  extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) { \
    return kovFuzz_##name(data, size);                                                    \
  }
#else
#define KOV_FUZZ_ENTRY(name) static const ::kov::fuzz::Registration kovFuzzReg_##name(#name, &kovFuzz_##name);
#endif

#define KOV_FUZZ_TARGET(name)                                       \
  static int kovFuzz_##name(const std::uint8_t* data, std::size_t size); \
  KOV_FUZZ_ENTRY(name)                                              \
  static int kovFuzz_##name(const std::uint8_t* data, std::size_t size)
