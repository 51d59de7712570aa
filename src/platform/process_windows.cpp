// The process helpers for Windows.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <mutex>

#include "base/win32.hpp"
#include "platform/process.hpp"
#include "platform/timer_resolution.hpp"

namespace kov::platform {

namespace {

// The processes this one started, by id: their handles keep their exit codes readable after
// they have ended, and their ids from being given to another process meanwhile.
std::mutex startedMutex;
std::map<long, HANDLE> started;

// One argument as the C runtime of the started program splits it back out of the command line:
// quoted when it holds a blank or a quote, with the backslashes before a quote doubled.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  for (std::size_t i = 0;; ++i) {
    std::size_t backslashes = 0;
    while (i < arg.size() && arg[i] == L'\\') {
      ++i;
      ++backslashes;
    }
    if (i == arg.size()) {
      line.append(backslashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// This process's environment with `extra` (NAME=value) set besides, as CreateProcessW takes it.
std::wstring environmentBlock(const std::vector<std::string>& extra) {
  std::vector<std::wstring> entries;
  if (wchar_t* env = GetEnvironmentStringsW()) {
    for (const wchar_t* e = env; *e != L'\0'; e += std::wcslen(e) + 1) entries.emplace_back(e);
    FreeEnvironmentStringsW(env);
  }
  for (const std::string& e : extra) {
    Result<std::wstring> w = win32::wide(e);
    if (!w.ok()) continue;
    const std::wstring name = w->substr(0, w->find(L'=') + 1);
    std::erase_if(entries, [&](const std::wstring& have) { return _wcsnicmp(have.c_str(), name.c_str(), name.size()) == 0; });
    entries.push_back(*w);
  }
  std::wstring block;
  for (const std::wstring& e : entries) {
    block += e;
    block += L'\0';
  }
  block += L'\0';
  return block;
}

}  // namespace

Result<std::string> executablePath() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return Error{"GetModuleFileNameW: " + win32::lastErrorText()};
    if (n < path.size()) {
      path.resize(n);
      return win32::narrow(path);
    }
    path.resize(path.size() * 2);
  }
}

std::vector<std::string> commandLineArguments() {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (argv == nullptr) return args;
  for (int i = 1; i < count; ++i) args.push_back(win32::narrow(argv[i]));
  LocalFree(argv);
  return args;
}

std::vector<std::string> programArguments(int, char**) { return commandLineArguments(); }

std::string userDataDirectory() {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  return local != nullptr && *local != L'\0' ? win32::narrow(local) : std::string(".");
}

std::string workingDirectory() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return {};
  std::wstring dir(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, dir.data());
  if (got == 0 || got >= n) return {};
  dir.resize(got);
  return win32::narrow(dir);
}

Result<long> startProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder, const std::vector<std::string>& extraEnv) {
  auto fail = [&](const std::string& cause) { return Error{"fork/exec " + program + ": " + cause}; };
  Result<std::wstring> exe = win32::wide(program);
  if (!exe.ok()) return fail(exe.error().text);
  std::wstring line;
  appendQuoted(line, *exe);
  for (const std::string& a : args) {
    Result<std::wstring> w = win32::wide(a);
    if (!w.ok()) return fail(w.error().text);
    line += L' ';
    appendQuoted(line, *w);
  }
  Result<std::wstring> dir = win32::wide(folder.empty() ? std::string(".") : folder);
  if (!dir.ok()) return fail(dir.error().text);
  std::wstring env = environmentBlock(extraEnv);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // No handle is inherited: the new program gets its own standard handles.
  if (!CreateProcessW(exe->c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT, env.data(),
                      dir->c_str(), &startup, &info))
    return fail(win32::lastErrorText());
  CloseHandle(info.hThread);
  {
    std::lock_guard lock(startedMutex);
    started[static_cast<long>(info.dwProcessId)] = info.hProcess;
  }
  return static_cast<long>(info.dwProcessId);
}

std::optional<int> exitCodeOf(long pid) {
  std::lock_guard lock(startedMutex);
  auto found = started.find(pid);
  if (found == started.end()) return std::nullopt;
  DWORD code = 0;
  if (WaitForSingleObject(found->second, 0) != WAIT_OBJECT_0 || !GetExitCodeProcess(found->second, &code))
    return std::nullopt;
  CloseHandle(found->second);
  started.erase(found);
  return static_cast<int>(code);
}

long processId() { return static_cast<long>(GetCurrentProcessId()); }

bool waitForExit(long pid, std::chrono::milliseconds timeout) {
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return GetLastError() == ERROR_INVALID_PARAMETER;  // no such process: gone already
  const DWORD waited = WaitForSingleObject(process, static_cast<DWORD>(std::max<long long>(0, timeout.count())));
  CloseHandle(process);
  return waited == WAIT_OBJECT_0;
}

Result<void> raiseOpenFilesLimit() { return {}; }

ConsoleOutput::ConsoleOutput() {
  // Output that already goes somewhere (redirected to a file or a pipe) stays there.
  const auto unset = [](DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == nullptr || h == INVALID_HANDLE_VALUE;
  };
  out_ = unset(STD_OUTPUT_HANDLE);
  err_ = unset(STD_ERROR_HANDLE);
  if ((!out_ && !err_) || !AttachConsole(ATTACH_PARENT_PROCESS)) {
    out_ = err_ = false;
    return;
  }
  attached_ = true;
  if (out_) (void)std::freopen("CONOUT$", "w", stdout);
  if (err_) (void)std::freopen("CONOUT$", "w", stderr);
}

ConsoleOutput::~ConsoleOutput() {
  std::fflush(stdout);
  std::fflush(stderr);
  if (!attached_) return;
  // Later writes go nowhere rather than to a console that is no longer ours.
  if (out_) (void)std::freopen("NUL", "w", stdout);
  if (err_) (void)std::freopen("NUL", "w", stderr);
  FreeConsole();
}

void ignoreBrokenPipes() {}

std::optional<std::string> environmentVariable(const char* name) {
  Result<std::wstring> wide = win32::wide(name);
  if (!wide.ok()) return std::nullopt;
  const wchar_t* value = _wgetenv(wide->c_str());
  if (value == nullptr) return std::nullopt;
  return win32::narrow(value);
}

void unsetEnvironment(const char* name) { _putenv_s(name, ""); }

void exitNow(int code) {
  endProcessTimerResolution();
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace kov::platform
