#pragma once
// Files as the application keeps them. Error texts carry no component prefix: the caller adds
// its own.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::files {

// A path from the program's own text, which is UTF-8 on every system, and back. On Windows a
// path made from a plain string would read it in the ANSI code page, and a folder named outside
// ASCII would not be found.
std::filesystem::path utf8Path(std::string_view text);
std::string utf8Text(const std::filesystem::path& path);

// The whole content of a file; the error is the cause alone ("No such file or directory").
Result<std::string> readWhole(const std::filesystem::path& file);

// Renames `from` to `to`, replacing a file there. A running program's file can be renamed on
// Windows too. The error reads "rename FROM TO: cause".
Result<void> renameFile(const std::string& from, const std::string& to);
// Deletes a file; false when it cannot (missing included).
bool removeFile(const std::string& file);

// The file that takes every write and keeps nothing ("/dev/null", "NUL").
extern const char* const kNullDevice;

// Opens `file` for writing and answers its descriptor, kept from the programs this process
// starts: emptied first with Truncate, written at its end with Append, created when missing
// (with `permissions` less the umask where files have them). -1 with errno set on failure.
enum class WriteMode { Truncate, Append };
int openForWriting(const std::filesystem::path& file, WriteMode mode, int permissions = 0644);
// Closes a descriptor of openForWriting; false with errno set when the last writes failed.
bool closeFile(int fd);

// Writes all of `data` to the descriptor `fd`, through short writes and interruptions; false
// with errno set when it cannot (a descriptor that takes no byte at all counts as EIO).
bool writeAll(int fd, std::string_view data);

// Replaces `file` by `content` so that a reader, or the next start after a crash or power loss,
// finds the old content or the new one, never a mix: a temporary file with a unique name
// beside it (`<name>.tmp-XXXXXX`), all of `content` written and synced, renamed over `file`,
// then the folder synced so that the rename lasts. A new file gets mode 0644 (less the umask);
// an existing one keeps its mode. On failure `file` is untouched (unless only the last sync
// failed: then it holds the new content, not yet known to be on disk) and no temporary file
// is left. The error reads "<step> <path>: <cause>".
Result<void> replaceAtomically(const std::filesystem::path& file, std::string_view content);

// Removes the temporary files that replacing `file` leaves when the process is killed midway
// (and the fixed `<name>.tmp` of earlier versions). Run at start once the local port is held,
// before the first replace: no other instance can be saving then, so every one goes, however
// new. Returns how many it removed; errors are ignored.
std::size_t removeReplaceLeftovers(const std::filesystem::path& file);

// For tests: makes one step of the next replaces fail with `err` until cleared (Step::None).
enum class ReplaceStep { None, Create, Chmod, Write, SyncFile, Close, Rename, SyncFolder };
void failReplaceStepForTesting(ReplaceStep step, int err);

}  // namespace kov::files
