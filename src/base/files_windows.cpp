// The file helpers' calls of the operating system, for Windows. Descriptors are the C runtime's,
// opened in binary mode: the files hold exactly the bytes written, line ends included.
#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>

#include "base/files.hpp"
#include "base/win32.hpp"

namespace kov::files {
namespace {

// While this holds a step other than None, each replaceAtomically fails at that step; the setting
// stays until failReplaceStepForTesting changes it.
std::atomic<ReplaceStep> failingStep{ReplaceStep::None};
std::atomic<int> failingErr{0};

// Whether `step` is made to fail; the cause is the injected error's text.
bool injected(ReplaceStep step, std::string& cause) {
  // `cause` is left untouched when the step is not the chosen one, so callers can tell an injected
  // failure from a real one by whether it is empty.
  if (failingStep.load() != step) return false;
  cause = std::strerror(failingErr.load());
  return true;
}

Error osError(std::string_view step, const std::string& path, const std::string& cause) {
  return Error{std::string(step) + " " + path + ": " + cause};
}

// Creates `<file>.tmp-XXXXXX` with a name no other file has; INVALID_HANDLE_VALUE on failure.
HANDLE createUnique(const std::filesystem::path& file, std::filesystem::path& path) {
  // The array counts its closing zero, hence the `- 1` below: 63 elements, 62 of them usable, so a
  // zero never gets into a name.
  static constexpr wchar_t kChars[] = L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937_64 rng{std::random_device{}()};
  for (int attempt = 0; attempt < 100; ++attempt) {
    // The suffix goes onto the full path, which puts the temporary file in the target's own folder
    // and keeps the later rename on one volume.
    std::wstring name = file.wstring() + L".tmp-";
    for (int i = 0; i < 6; ++i) name.push_back(kChars[rng() % (sizeof kChars / sizeof kChars[0] - 1)]);
    path = name;
    // CREATE_NEW makes the check for an existing file and the creation one step, so two processes
    // cannot both take a name. Share mode 0 keeps others from opening the file until its handle is
    // closed.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Only a name already taken is worth another try; any other error, such as a missing folder,
    // would come back each time.
    if (h != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS) return h;
  }
  return INVALID_HANDLE_VALUE;
}

bool writeAllHandle(HANDLE h, std::string_view data) {
  while (!data.empty()) {
    DWORD written = 0;
    // WriteFile counts in 32 bits, so long data goes in pieces of at most 1 GiB: 2.5 GiB takes at
    // least three calls.
    const DWORD n = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1u << 30));
    if (!WriteFile(h, data.data(), n, &written, nullptr)) return false;
    if (written == 0) {
      // A call that succeeds without writing would loop for good. The error is set by hand because
      // the caller builds its text from GetLastError.
      SetLastError(ERROR_WRITE_FAULT);
      return false;
    }
    data.remove_prefix(written);
  }
  return true;
}

}  // namespace

Result<void> renameFile(const std::string& from, const std::string& to) {
  Result<std::wstring> wideFrom = win32::wide(from), wideTo = win32::wide(to);
  std::string cause;
  // `cause` doubles as the failure flag. That works because lastErrorText never returns an empty
  // text: a code without a message becomes "system error N".
  if (!wideFrom.ok()) cause = wideFrom.error().text;
  else if (!wideTo.ok()) cause = wideTo.error().text;
  else if (!MoveFileExW(wideFrom->c_str(), wideTo->c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    cause = win32::lastErrorText();
  if (!cause.empty()) return Error{"rename " + from + " " + to + ": " + cause};
  return {};
}

bool removeFile(const std::string& file) {
  Result<std::wstring> wideFile = win32::wide(file);
  // False also covers a name that cannot be converted and a file that was not there.
  return wideFile.ok() && DeleteFileW(wideFile->c_str());
}

const char* const kNullDevice = "NUL";

int openForWriting(const std::filesystem::path& file, WriteMode mode, int /*permissions*/) {
  const int how = mode == WriteMode::Truncate ? _O_TRUNC : _O_APPEND;
  // _O_NOINHERIT keeps child processes from holding the file open. The result is -1 on failure,
  // with the reason in errno.
  return _wopen(file.wstring().c_str(), _O_WRONLY | _O_CREAT | _O_BINARY | _O_NOINHERIT | how, _S_IREAD | _S_IWRITE);
}

bool closeFile(int fd) { return _close(fd) == 0; }

Result<std::string> readWhole(const std::filesystem::path& file) {
  // Sharing read, write and delete lets other processes go on writing, renaming or deleting the
  // file while it is read.
  HANDLE h = CreateFileW(file.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Error{win32::lastErrorText()};
  std::string out;
  LARGE_INTEGER size{};
  // The size is only a hint for the reservation; the loop reads until ReadFile returns zero bytes,
  // so a file that grows meanwhile is still read to its end.
  if (GetFileSizeEx(h, &size) && size.QuadPart > 0) out.reserve(static_cast<std::size_t>(size.QuadPart));
  char buf[65536];
  for (;;) {
    DWORD n = 0;
    if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) {
      // Taken before CloseHandle, which may change the last error.
      std::string cause = win32::lastErrorText();
      CloseHandle(h);
      return Error{cause};
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  CloseHandle(h);
  return out;
}

bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // _write returns an int, so a piece must also fit in 31 bits; 1 GiB does.
    const unsigned n = static_cast<unsigned>(std::min<std::size_t>(data.size(), 1u << 30));
    const int written = _write(fd, data.data(), n);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      // Gives a caller that reads errno a cause, as _write sets none when it merely writes
      // nothing.
      if (written == 0) errno = EIO;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Windows keeps no permission bits to carry over; the rename with write-through reaches the disk
// together with the folder entry, so there is no folder to sync.
Result<void> replaceAtomically(const std::filesystem::path& file, std::string_view content) {
  std::filesystem::path dir = file.parent_path();
  // A bare name such as "a.json" has no parent path. The folder serves only the error texts here.
  if (dir.empty()) dir = ".";
  std::filesystem::path temp;
  std::string cause;
  HANDLE h = injected(ReplaceStep::Create, cause) ? INVALID_HANDLE_VALUE : createUnique(file, temp);
  if (h == INVALID_HANDLE_VALUE) {
    if (cause.empty()) cause = win32::lastErrorText();
    return osError("create temporary file in", dir.string(), cause);
  }
  const std::string tempName = temp.string();
  auto fail = [&](std::string_view step, bool open) {
    // The cause is read first, since closing and deleting may overwrite the last error. The close
    // must precede the delete: the handle shares nothing, so an open file could not be deleted.
    if (cause.empty()) cause = win32::lastErrorText();
    if (open) CloseHandle(h);
    DeleteFileW(temp.wstring().c_str());
    return osError(step, tempName, cause);
  };

  // This step has no real work here and fails only when injected.
  if (injected(ReplaceStep::Chmod, cause)) return fail("chmod", true);
  if (injected(ReplaceStep::Write, cause) || !writeAllHandle(h, content)) return fail("write", true);
  // The bytes must be on disk before the rename; otherwise a power cut could leave the final name
  // on a file without its content.
  if (injected(ReplaceStep::SyncFile, cause) || !FlushFileBuffers(h)) return fail("sync", true);
  if (injected(ReplaceStep::Close, cause)) {
    // The real handle is still open when the failure is injected, so it is closed here and `fail`
    // is told not to do it again.
    CloseHandle(h);
    return fail("close", false);
  }
  if (!CloseHandle(h)) return fail("close", false);
  // Up to this point the target is untouched, so each earlier failure leaves the old content in
  // place.
  if (injected(ReplaceStep::Rename, cause) ||
      !MoveFileExW(temp.wstring().c_str(), file.wstring().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    if (cause.empty()) cause = win32::lastErrorText();
    DeleteFileW(temp.wstring().c_str());
    return osError("rename " + tempName, file.string(), cause);
  }
  // The rename is already done here: this error comes back although the file holds the new
  // content.
  if (injected(ReplaceStep::SyncFolder, cause)) return osError("sync folder", dir.string(), cause);
  return {};
}

void failReplaceStepForTesting(ReplaceStep step, int err) {
  // The error number is stored before the step, so a thread that sees the new step also finds its
  // number.
  failingErr.store(err);
  failingStep.store(step);
}

}  // namespace kov::files
