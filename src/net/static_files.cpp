/*
 * Answers requests from an embedded file tree. serveStatic decodes and normalizes the path, then
 * settles whether it names a folder, a file or nothing, redirecting when the trailing slash does
 * not fit what was found. Only then does it read the Range header and build a full, partial or
 * header-only reply. The path helpers work on decoded text, so an encoded slash or dot counts like
 * a plain one.
 */
#include "net/static_files.hpp"

#include <charconv>
#include <vector>

#include "base/text.hpp"

namespace kov::net {
namespace {

// Resolves "." and ".." and doubled slashes; the result always starts with "/" and keeps a
// trailing slash if the input had one.
std::string cleanPath(std::string_view path) {
  // Views into `path`, joined again below: "/a/./b//../c/" leaves "a" and "c" and gives "/a/c/".
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  // `<=` lets the empty segment after a final slash through; it is skipped like the others.
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    std::string_view seg = path.substr(i, j - i);
    if (seg == "..") {
      // A ".." with nothing left to remove is ignored, so the result cannot climb above the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto p : parts) {
    out.push_back('/');
    out.append(p);
  }
  if (out.empty() || (path.size() > 1 && path.back() == '/')) out.push_back('/');
  return out;
}

Response redirect(const Request& req, std::string location) {
  // Keep the query, as a browser would expect after a folder redirect.
  std::string_view query = targetQuery(req.target());
  if (!query.empty()) {
    location.push_back('?');
    location.append(query);
  }
  Response res = makeResponse(req, http::status::moved_permanently, "text/html; charset=utf-8",
                              "<a href=\"" + location + "\">Moved Permanently</a>.\n\n");
  // Set after the query was appended, so header and link point to the same place.
  res.set(http::field::location, location);
  return res;
}

// Redirects are relative to the request's own path, so they hold behind any prefix.
std::string baseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // "/a/b/" gives "b"; "/" alone gives an empty name.
  auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool parseNumber(std::string_view s, std::size_t& out) {
  if (s.empty()) return false;
  auto r = std::from_chars(s.data(), s.data() + s.size(), out);
  // The whole text must be digits: "12x" stops early and fails, as do a sign and a value too large
  // for size_t.
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

}  // namespace

std::string_view contentTypeFor(std::string_view path) {
  struct Type {
    std::string_view ext, type;
  };
  static constexpr Type types[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ico", "image/vnd.microsoft.icon"},
      {".mp3", "audio/mpeg"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
  };
  auto dot = path.rfind('.');
  auto slash = path.rfind('/');
  // A dot in a folder name is no extension: "/v1.2/readme" gets the default type.
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
    return "application/octet-stream";
  // The table is in lower case and compared exactly.
  const std::string ext = text::asciiLowered(path.substr(dot));
  for (const auto& t : types)
    if (t.ext == ext) return t.type;
  return "application/octet-stream";
}

// Whole means the header is ignored and the full file sent: another unit, several ranges or bad
// syntax. Unsatisfiable is kept for well-formed ranges that select no byte. `out` is written only
// for Partial.
RangeResult parseRange(std::string_view header, std::size_t size, ByteRange& out) {
  header = text::trim(header);
  constexpr std::string_view unit = "bytes=";
  if (header.substr(0, unit.size()) != unit) return RangeResult::Whole;
  std::string_view rangeSet = text::trim(header.substr(unit.size()));
  if (rangeSet.find(',') != std::string_view::npos) return RangeResult::Whole;
  auto dash = rangeSet.find('-');
  if (dash == std::string_view::npos) return RangeResult::Whole;
  std::string_view a = text::trim(rangeSet.substr(0, dash)), b = text::trim(rangeSet.substr(dash + 1));
  std::size_t first = 0, last = 0;
  if (a.empty()) {  // suffix: the last N bytes
    std::size_t n;
    if (!parseNumber(b, n)) return RangeResult::Whole;
    if (n == 0 || size == 0) return RangeResult::Unsatisfiable;
    // Asking for more than there is gives the whole file as a partial reply. With size 100,
    // "bytes=-30" gives first 70, length 30.
    if (n > size) n = size;
    out = {size - n, n};
    return RangeResult::Partial;
  }
  if (!parseNumber(a, first)) return RangeResult::Whole;
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!parseNumber(b, last) || last < first) return RangeResult::Whole;
    // With size 100, "bytes=90-200" ends at 99 and has length 10. With size 0 this wraps, but the
    // check below returns before `last` is used.
    if (last >= size) last = size - 1;
  }
  if (first >= size) return RangeResult::Unsatisfiable;
  // Both ends are inclusive, hence the + 1: "bytes=10-19" is 10 bytes.
  out = {first, last - first + 1};
  return RangeResult::Partial;
}

Response serveStatic(const embedded::EmbeddedTree& tree, const Request& req) {
  std::string raw = targetPath(req.target());
  // An undecodable target arrives here as an empty string and gets a 404 too.
  if (raw.empty() || raw.front() != '/') return textResponse(req, http::status::not_found, "404 page not found");
  constexpr std::string_view index = "/index.html";
  // The index page has one address, its folder: "/docs/index.html" is sent to "./", which is
  // "/docs/".
  if (raw.size() >= index.size() && raw.compare(raw.size() - index.size(), index.size(), index) == 0)
    return redirect(req, "./");

  std::string path = cleanPath(raw);
  bool named_as_folder = path.back() == '/';
  // The root "/" becomes empty here, so isFolder is asked for "/" while the index path still comes
  // out as "/index.html".
  std::string_view folder = named_as_folder ? std::string_view(path).substr(0, path.size() - 1) : path;
  const std::string_view* file = nullptr;
  std::string served;
  if (tree.isFolder(folder.empty() ? "/" : folder)) {
    // Without the slash, relative links in the index page would resolve against the parent folder.
    // "/docs" is sent to "docs/".
    if (!named_as_folder) return redirect(req, baseName(raw) + "/");
    served = std::string(folder) + "/index.html";
    file = tree.find(served);
  } else if (!named_as_folder) {
    served = path;
    file = tree.find(served);
  } else if (tree.find(folder)) {
    // "/a.txt/" is sent to "../a.txt", which resolves to "/a.txt".
    return redirect(req, "../" + baseName(folder));  // a file named with a trailing slash
  }
  if (file == nullptr) return textResponse(req, http::status::not_found, "404 page not found");

  ByteRange range{0, file->size()};
  http::status status = http::status::ok;
  if (auto h = req.find(http::field::range); h != req.end()) {
    switch (parseRange(h->value(), file->size(), range)) {
      case RangeResult::Whole: range = {0, file->size()}; break;
      case RangeResult::Partial: status = http::status::partial_content; break;
      case RangeResult::Unsatisfiable: {
        Response res = textResponse(req, http::status::range_not_satisfiable, "invalid range: failed to overlap");
        // The star form carries the full size, so the client can ask again with a range that fits.
        res.set(http::field::content_range, "bytes */" + std::to_string(file->size()));
        return res;
      }
    }
  }
  Response res{status, req.version()};
  res.keep_alive(req.keep_alive());
  res.set(http::field::content_type, contentTypeFor(served));
  res.set(http::field::accept_ranges, "bytes");
  if (status == http::status::partial_content)
    res.set(http::field::content_range, "bytes " + std::to_string(range.first) + "-" +
                                            std::to_string(range.first + range.length - 1) + "/" +
                                            std::to_string(file->size()));
  if (req.method() == http::verb::head) {
    // The length is that of the body a GET would get. prepare_payload would derive it from the
    // empty body instead, so this branch returns before it.
    res.content_length(range.length);
    return res;
  }
  res.body().assign(file->substr(range.first, range.length));
  res.prepare_payload();
  return res;
}

}  // namespace kov::net
