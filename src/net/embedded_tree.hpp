#pragma once
// A read-only file tree compiled into the binary: "/"-rooted paths to their bytes.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kov::embedded {

struct EmbeddedTree {
  using Entry = std::pair<std::string_view, std::string_view>;  // path, contents
  std::vector<Entry> files;                                       // sorted by path

  const std::string_view* find(std::string_view path) const {
    auto it = std::lower_bound(files.begin(), files.end(), path,
                               [](const Entry& e, std::string_view p) { return e.first < p; });
    return it != files.end() && it->first == path ? &it->second : nullptr;
  }
  // A folder is any path that some file lies below ("/" is the root).
  bool isFolder(std::string_view path) const {
    std::string prefix(path);
    if (prefix.empty() || prefix.back() != '/') prefix.push_back('/');
    auto it = std::lower_bound(files.begin(), files.end(), std::string_view(prefix),
                               [](const Entry& e, std::string_view p) { return e.first < p; });
    return it != files.end() && it->first.substr(0, prefix.size()) == prefix;
  }
};

const EmbeddedTree& web();

}  // namespace kov::embedded
