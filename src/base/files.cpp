// The parts of the file helpers that need no call of the operating system's own.
#include "base/files.hpp"

#include <system_error>

namespace kov::files {

std::filesystem::path utf8Path(std::string_view text) {
  return std::filesystem::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

std::string utf8Text(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

namespace {

bool isAlnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// `<name>.tmp-` and six letters or digits (ours, and mkstemp's of earlier versions), or `<name>.tmp`.
bool isLeftoverOf(const std::string& candidate, const std::string& name) {
  const std::string stem = name + ".tmp";
  if (candidate == stem) return true;
  if (candidate.size() != stem.size() + 7 || candidate.compare(0, stem.size(), stem) != 0 ||
      candidate[stem.size()] != '-')
    return false;
  for (std::size_t i = stem.size() + 1; i < candidate.size(); ++i)
    if (!isAlnum(candidate[i])) return false;
  return true;
}

}  // namespace

std::size_t removeReplaceLeftovers(const std::filesystem::path& file) {
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = file.filename().string();
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec), end;
  std::size_t removed = 0;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (!it->is_regular_file(typeEc) || !isLeftoverOf(it->path().filename().string(), name)) continue;
    std::error_code removeEc;
    if (std::filesystem::remove(it->path(), removeEc)) ++removed;
  }
  return removed;
}

}  // namespace kov::files
