#pragma once
// The running process: its executable, its command line and working folder, starting another
// program, the open-files limit and the ending of the process.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace kov::platform {

// The running executable's absolute path, with symbolic links resolved where that works.
Result<std::string> executablePath();
// Its folder, "." when the path is unknown.
std::string executableDir();
// The arguments the running program was started with, the program's own name left out.
std::vector<std::string> commandLineArguments();
// main's arguments as UTF-8, the program's name left out: `argv` itself on Linux; on Windows,
// whose `argv` is in the ANSI code page, the wide command line (a folder named "Jörg" or
// "日本" given with --settings stays that name).
std::vector<std::string> programArguments(int argc, char** argv);
// Where the user's programs keep their data: $XDG_DATA_HOME, else ~/.local/share on Linux;
// %LOCALAPPDATA% on Windows.
std::string userDataDirectory();
// The process's working folder, empty if unknown.
std::string workingDirectory();
// Starts `program` with `args` (after the program's own name) in `folder`, with this process's
// environment and `extraEnv` ("NAME=value") besides, and does not wait for it. It gets none of
// this process's descriptors or handles beyond the standard three: an inherited listening socket
// would hold a port the new program needs. Answers the new process's id; the error is
// "fork/exec PROGRAM: cause" (a file that is no program, or one that cannot be executed,
// included).
Result<long> startProcess(const std::string& program, const std::vector<std::string>& args,
                          const std::string& folder, const std::vector<std::string>& extraEnv = {});
// The exit code of a process this one started, once it has ended (128 + the signal's number
// for one ended by a signal); nothing while it runs. Asked once it has ended, it forgets it.
std::optional<int> exitCodeOf(long pid);
long processId();
// Waits until the process `pid` has ended (its files closed, its listening sockets with them),
// at most `timeout`; false when it still runs.
bool waitForExit(long pid, std::chrono::milliseconds timeout);
// Raises the soft limit of open files to the hard one, so that many connections do not run the
// process out of descriptors; an error when the limit cannot be changed. Windows has no such
// limit on sockets: nothing to do there.
Result<void> raiseOpenFilesLimit();
// What the program prints (the control page's address, --help, --version, --doctor, a start-up
// error), written while one of these exists. On Windows a program of the windowed kind has no
// console: the console of the program that started it is attached for the printing only, since
// a program attached for its whole life ends with that console's Ctrl+C or with its window.
// Elsewhere, or when the output already goes somewhere (a file, a pipe), nothing is attached.
class ConsoleOutput {
 public:
  ConsoleOutput();
  ~ConsoleOutput();  // flushes standard output and error, then lets the console go
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

 private:
  bool attached_ = false;
  bool out_ = false;  // standard output, standard error were sent to the console
  bool err_ = false;
};
// A variable of this process's environment, as UTF-8; nothing when it is not set.
std::optional<std::string> environmentVariable(const char* name);
// Removes a variable from this process's environment.
void unsetEnvironment(const char* name);
// A write to a closed connection is an error of that write, never the end of the process
// (SIGPIPE on POSIX; Windows has no such signal).
void ignoreBrokenPipes();
// Ends the process at once: no task is stopped in order, nothing is flushed or destroyed.
[[noreturn]] void exitNow(int code);

}  // namespace kov::platform
