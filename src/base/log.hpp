#pragma once
// The application log: one line per message, "YYYY/MM/DD HH:MM:SS message", local time.
// Lines are written whole with one write(2) on an O_APPEND descriptor, so two processes that
// share the file never overwrite each other. Without a file, lines go to standard error.
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace kov::log {

enum class OpenMode { Truncate, Append };

// Opens (creating with 0644) the log file; on failure lines keep going to standard error.
bool open(const std::string& path, OpenMode mode);
void line(std::string_view message);
std::string formatLine(const std::tm& localTime, std::string_view message);

// The last lines written (at most kRecentLines, oldest first, each without its line end), kept in
// memory for the diagnostics view whether or not a file is open.
inline constexpr std::size_t kRecentLines = 50;
std::vector<std::string> recent();

}  // namespace kov::log
