// lmu-writer.exe: the game's side of the shared-memory block on Windows, for tests under Wine
// and for trying the Proton bridge without the game. It opens or creates the named mapping as
// the game does (CreateFileMappingW on the paging file, then a view of the size it asks for)
// and writes lmu-sim's scripted session into it at a fixed rate.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <sddl.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../lmu-sim/session.hpp"

namespace {

// The defaults stand for whatever flags are left out. `parse` overwrites fields in place, so on an
// error the struct may be half filled and `main` stops without using it.
struct Options {
  std::string name = "LMU_Data";
  std::size_t size = kov::game::kBlockSize;  // what the view asks for
  double seconds = 0;                        // 0: until Ctrl-C or the console closes
  double rateHz = 50;
  std::string access;  // the mapping's security as SDDL; empty: the system's default
  lmusim::SessionConfig session;
};

const char kUsage[] =
    "usage: lmu-writer.exe [--name NAME] [--size BYTES] [--seconds S] [--rate HZ] [--player NAME] [--cars N]\n"
    "                      [--access SDDL]\n"
    "Opens or creates the named mapping NAME (default LMU_Data) with a view of BYTES (default the\n"
    "layout's 324820) and writes a scripted session into it RATE times a second (default 50), for\n"
    "S seconds (default: until Ctrl-C). --access gives the mapping a security descriptor, as a game\n"
    "run as administrator does: \"D:P\" lets no other program open it.\n";

// The whole text has to be consumed, so "50" passes while "50x", " 50" and an empty string fail. A
// minus sign also fails for an unsigned target such as `size`.
template <class T>
bool number(const std::string& text, T& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

// An error text, empty when the command line is good.
std::string parse(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    // Each flag takes a value, so a last argument without a partner is reported here before its
    // name is even looked at.
    if (i + 1 >= argc) return arg + " needs a value";
    std::string value = argv[++i];
    bool good = true;
    if (arg == "--name") {
      o.name = value;
      good = !value.empty();
    } else if (arg == "--size") {
      // `main` copies a whole frame into the view, so a view smaller than the layout would be
      // overrun.
      good = number(value, o.size) && o.size >= kov::game::kBlockSize;
    } else if (arg == "--seconds") {
      good = number(value, o.seconds) && o.seconds >= 0;
    } else if (arg == "--rate") {
      // Zero is refused because the frame period is 1 / rate; 1000 gives a period of 1 ms.
      good = number(value, o.rateHz) && o.rateHz > 0 && o.rateHz <= 1000;
    } else if (arg == "--player") {
      o.session.playerName = value;
    } else if (arg == "--access") {
      o.access = value;
    } else if (arg == "--cars") {
      good = number(value, o.session.cars) && o.session.cars >= 1 && o.session.cars <= lmusim::kMaxCars;
    } else {
      return "unknown argument " + arg;
    }
    if (!good) return "bad value for " + arg + ": " + value;
  }
  return {};
}

// UTF-8 never needs more UTF-16 units than it has bytes, so size + 1 always has room for the
// terminator. For "abc" the buffer is 4, the call returns 4 including the terminator, and the
// result is cut to 3. A failed conversion gives an empty string.
std::wstring widen(const std::string& s) {
  std::wstring w(s.size() + 1, L'\0');
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), -1, w.data(), static_cast<int>(w.size()));
  w.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return w;
}

// Set from the thread Windows runs console handlers on and polled by the frame loop in `main`.
volatile LONG stopRequested = 0;

// Returning TRUE for Ctrl-C keeps the default handler from ending the process, so the loop can
// leave by itself and unmap the view.
BOOL WINAPI onConsoleEvent(DWORD) {
  InterlockedExchange(&stopRequested, 1);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (std::string error = parse(argc, argv, o); !error.empty()) {
    std::fprintf(stderr, "lmu-writer: %s\n%s", error.c_str(), kUsage);
    return 2;
  }

  SECURITY_ATTRIBUTES security{sizeof security, nullptr, FALSE};
  if (!o.access.empty() &&
      !ConvertStringSecurityDescriptorToSecurityDescriptorW(widen(o.access).c_str(), SDDL_REVISION_1,
                                                            &security.lpSecurityDescriptor, nullptr)) {
    std::fprintf(stderr, "lmu-writer: bad --access %s: error %lu\n", o.access.c_str(), GetLastError());
    return 2;
  }
  // Cleared so that an older error code cannot be taken for ERROR_ALREADY_EXISTS below.
  SetLastError(ERROR_SUCCESS);
  // If the name already exists, the existing object is opened with its own size and security, and
  // the ones passed here have no effect.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, o.access.empty() ? nullptr : &security, PAGE_READWRITE, 0,
                                      static_cast<DWORD>(o.size), widen(o.name).c_str());
  if (mapping == nullptr) {
    std::fprintf(stderr, "lmu-writer: CreateFileMapping %s failed: error %lu\n", o.name.c_str(), GetLastError());
    return 1;
  }
  // Read before any other call can replace the last error.
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  void* view = MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, o.size);
  if (view == nullptr) {
    std::fprintf(stderr, "lmu-writer: MapViewOfFile %s of %zu bytes failed: error %lu\n", o.name.c_str(), o.size,
                 GetLastError());
    return 1;
  }
  std::printf("lmu-writer: %s the mapping %s, writing %zu bytes of a %zu-byte view at %g Hz\n",
              existed ? "opened" : "created", o.name.c_str(), kov::game::kBlockSize, o.size, o.rateHz);
  // On a pipe the line would otherwise sit in the buffer, and a program waiting for it would see
  // it only at exit.
  std::fflush(stdout);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);

  lmusim::Session session(o.session);
  auto frame = std::make_unique<kov::game::LMUObjectOut>();
  using clock = std::chrono::steady_clock;
  // At the default 50 Hz this is 20 ms.
  const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / o.rateHz));
  const auto start = clock::now();
  auto last = start;
  // `next` moves by exactly one period a frame and is not reset, so after a delay the sleeps
  // return at once until the schedule is caught up.
  for (auto next = start; o.seconds == 0 || clock::now() - start < std::chrono::duration<double>(o.seconds);) {
    if (stopRequested != 0) break;
    const auto now = clock::now();
    // Real elapsed time drives the session, so its speed does not depend on the rate; the first
    // step is close to zero.
    session.advance(std::chrono::duration<double>(now - last).count());
    last = now;
    session.fill(*frame);
    std::memcpy(view, frame.get(), sizeof *frame);  // whole frames, as the game publishes them
    next += period;
    // A stop request or the end of `seconds` is noticed only after this sleep, up to one period
    // later.
    std::this_thread::sleep_until(next);
  }
  // Windows drops the named mapping once its last handle and view are gone, so a reader still
  // holding it keeps the last frame.
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  std::printf("lmu-writer: done\n");
  return 0;
}
