// kov-shm-bridge.exe: makes the game's named mapping visible to Linux programs when the game
// runs under Wine or Proton. A named mapping lives only inside the prefix's Wine server; one
// backed by a file under /dev/shm is also that file, so when the bridge creates the name first,
// the game's own CreateFileMapping opens the bridge's mapping and writes into the file. When the
// game was first, its mapping is backed by nothing Linux can see, and the bridge copies it into
// the file every 10 ms instead.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "proton/bridge_options.hpp"

namespace {

using kov::proton::BridgeOptions;

constexpr DWORD kCopyPeriodMs = 10;
constexpr ULONGLONG kScanPeriodMs = 500;

std::wstring widen(const std::string& s) {
  if (s.empty()) return {};
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  s.resize(static_cast<std::size_t>(n - 1));
  return s;
}

// "The system cannot find the path specified (error 3)".
std::string systemMessage(DWORD code) {
  wchar_t* text = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string s = n != 0 ? narrow(text) : std::string();
  if (text != nullptr) LocalFree(text);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ' || s.back() == '.')) s.pop_back();
  if (s.empty()) s = "unknown error";
  return s + " (error " + std::to_string(code) + ")";
}

// One line per thing done, dated like the application's log, on standard error and in the log file.
class Log {
 public:
  void open(const std::string& path) {
    file_ = CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file_ == INVALID_HANDLE_VALUE) line("cannot write the log file " + path + ": " + systemMessage(GetLastError()));
  }
  void line(const std::string& message) {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04u/%02u/%02u %02u:%02u:%02u ", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                  t.wSecond);
    std::string text = stamp + std::string("shm-bridge: ") + message + "\n";
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    if (file_ != INVALID_HANDLE_VALUE) {
      DWORD written = 0;
      WriteFile(file_, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    }
  }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
};

Log logger;

// Set by Ctrl-C, Ctrl-Break, the console closing or the session ending; the main loop waits on it.
HANDLE stopEvent = nullptr;
HANDLE stoppedEvent = nullptr;
std::atomic<DWORD> stopSignal{~DWORD{0}};

BOOL WINAPI onConsoleEvent(DWORD event) {
  stopSignal.store(event);
  SetEvent(stopEvent);
  // Windows ends the process once this returns from a close event: let the main loop finish first.
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
    WaitForSingleObject(stoppedEvent, 3000);
  return TRUE;
}

std::string eventName(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT: return "Ctrl-C";
    case CTRL_BREAK_EVENT: return "Ctrl-Break";
    case CTRL_CLOSE_EVENT: return "the console closed";
    case CTRL_LOGOFF_EVENT: return "the session ends";
    case CTRL_SHUTDOWN_EVENT: return "the system shuts down";
    default: return "console event " + std::to_string(event);
  }
}

bool sameProgram(const wchar_t* a, const std::wstring& b) {
  std::size_t n = std::wcslen(a);
  if (n != b.size()) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// A running process of that program, opened for waiting on; null when there is none.
HANDLE findProgram(const std::wstring& program, DWORD& pid) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return nullptr;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  HANDLE found = nullptr;
  for (BOOL more = Process32FirstW(snap, &entry); more && found == nullptr; more = Process32NextW(snap, &entry)) {
    if (entry.th32ProcessID == GetCurrentProcessId() || !sameProgram(entry.szExeFile, program)) continue;
    found = OpenProcess(SYNCHRONIZE, FALSE, entry.th32ProcessID);
    pid = entry.th32ProcessID;
  }
  CloseHandle(snap);
  return found;
}

struct View {
  HANDLE mapping = nullptr;
  void* data = nullptr;
  ~View() {
    if (data != nullptr) UnmapViewOfFile(data);
    if (mapping != nullptr) CloseHandle(mapping);
  }
};

std::uint64_t fileSize(HANDLE file) {
  LARGE_INTEGER size{};
  return GetFileSizeEx(file, &size) ? static_cast<std::uint64_t>(size.QuadPart) : 0;
}

int run(const BridgeOptions& options) {
  const std::string path = kov::proton::backingFile(options);
  const std::wstring name = widen(options.name);

  // One bridge per name: a second one would find the first one's mapping and copy it onto itself.
  HANDLE guard = CreateMutexW(nullptr, FALSE, (L"kov-shm-bridge." + name).c_str());
  if (guard != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    logger.line("another bridge already serves " + options.name + "; nothing to do");
    return 0;
  }

  HANDLE file = CreateFileW(widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    logger.line("cannot open " + path + ": " + systemMessage(GetLastError()));
    return 1;
  }
  // Never shrink the file: a reader on Linux may map more of it, left by an earlier, larger run.
  const std::uint64_t size = std::max(options.size, fileSize(file));

  View named;
  SetLastError(ERROR_SUCCESS);
  named.mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(size >> 32),
                                     static_cast<DWORD>(size), name.c_str());
  if (named.mapping == nullptr) {
    logger.line("cannot create the mapping " + options.name + " on " + path + ": " + systemMessage(GetLastError()));
    return 1;
  }
  const bool copying = GetLastError() == ERROR_ALREADY_EXISTS;

  // The copy: the game's own mapping, read whole, into a mapping of the file.
  View target;
  std::size_t copyBytes = 0;
  if (copying) {
    named.data = MapViewOfFile(named.mapping, FILE_MAP_READ, 0, 0, 0);
    MEMORY_BASIC_INFORMATION info{};
    if (named.data == nullptr || VirtualQuery(named.data, &info, sizeof info) == 0) {
      logger.line("the mapping " + options.name + " exists but cannot be read: " + systemMessage(GetLastError()));
      return 1;
    }
    copyBytes = info.RegionSize;
    const std::uint64_t targetSize = std::max<std::uint64_t>(size, copyBytes);
    target.mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, static_cast<DWORD>(targetSize >> 32),
                                        static_cast<DWORD>(targetSize), nullptr);
    if (target.mapping != nullptr) target.data = MapViewOfFile(target.mapping, FILE_MAP_WRITE, 0, 0, copyBytes);
    if (target.data == nullptr) {
      logger.line("cannot map " + path + " for the copy: " + systemMessage(GetLastError()));
      return 1;
    }
    logger.line("the mapping " + options.name + " already exists and is not ours: copying its " +
                std::to_string(copyBytes) + " bytes into " + path + " every " + std::to_string(kCopyPeriodMs) + " ms");
  } else {
    logger.line("created the mapping " + options.name + " (" + std::to_string(size) + " bytes) backed by " + path);
  }
  // The mapping holds the file open for as long as it is needed.
  CloseHandle(file);

  const std::wstring program = widen(options.waitFor);
  if (!program.empty()) logger.line("waiting for " + options.waitFor);
  HANDLE game = nullptr;
  bool seenGame = false;
  ULONGLONG nextScan = 0;
  for (;;) {
    if (!program.empty() && game == nullptr && GetTickCount64() >= nextScan) {
      DWORD pid = 0;
      game = findProgram(program, pid);
      nextScan = GetTickCount64() + kScanPeriodMs;
      if (game != nullptr && !seenGame) logger.line(options.waitFor + " is running (process " + std::to_string(pid) + ")");
      if (game == nullptr && seenGame) {
        logger.line(options.waitFor + " has exited");
        break;
      }
      seenGame = seenGame || game != nullptr;
    }
    HANDLE handles[2] = {stopEvent, game};
    DWORD timeout = copying ? kCopyPeriodMs : program.empty() ? INFINITE : static_cast<DWORD>(kScanPeriodMs);
    DWORD woke = WaitForMultipleObjects(game != nullptr ? 2 : 1, handles, FALSE, timeout);
    if (woke == WAIT_OBJECT_0) {
      logger.line("stopping: " + eventName(stopSignal.load()));
      break;
    }
    if (woke == WAIT_OBJECT_0 + 1) {
      // Look again at once: another process of the same program keeps the bridge going.
      CloseHandle(game);
      game = nullptr;
      nextScan = 0;
    }
    if (copying) std::memcpy(target.data, named.data, copyBytes);
  }
  if (game != nullptr) CloseHandle(game);
  if (copying) std::memcpy(target.data, named.data, copyBytes);  // the last frame the game wrote
  logger.line("stopped; " + path + " keeps the last block");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(narrow(argv[i]));

  kov::proton::ParsedBridgeOptions parsed = kov::proton::parseBridgeOptions(args);
  if (!parsed.error.empty()) {
    std::fprintf(stderr, "kov-shm-bridge: %s\n%s", parsed.error.c_str(), kov::proton::bridgeUsage().c_str());
    return 2;
  }
  if (parsed.options.help) {
    std::fputs(kov::proton::bridgeUsage().c_str(), stdout);
    return 0;
  }
  if (!parsed.options.logFile.empty()) logger.open(parsed.options.logFile);
  stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  stoppedEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  int code = run(parsed.options);
  SetEvent(stoppedEvent);
  return code;
}
