#pragma once
// A static file server over an embedded tree, with the rules of a standard one: a folder serves
// its index.html, ".../index.html" redirects to its folder, a folder named without its slash
// redirects to it, content type by extension, single byte ranges, HEAD, 404 for a missing file.
#include <optional>
#include <string_view>

#include "net/embedded_tree.hpp"
#include "net/http_types.hpp"

namespace kov::net {

std::string_view contentTypeFor(std::string_view path);

struct ByteRange {
  std::size_t first;
  std::size_t length;
};
enum class RangeResult { Whole, Partial, Unsatisfiable };
// Parses a Range header against a file size. Only one range is honoured; a malformed header or
// several ranges serve the whole file.
RangeResult parseRange(std::string_view header, std::size_t size, ByteRange& out);

Response serveStatic(const embedded::EmbeddedTree& tree, const Request& req);

}  // namespace kov::net
