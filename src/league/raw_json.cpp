/*
 * Cuts JSON text into views of its members or elements, and spreads compact JSON over indented
 * lines, copying each value's own bytes. objectMembers and arrayElements check the whole text
 * first and then walk it with skipValue, whose scan of strings has no bounds test and relies on
 * that check. The views point into the caller's text, which must outlive them. indent makes no
 * such check.
 */
#include "league/raw_json.hpp"

#include <boost/json/value.hpp>

#include "base/text.hpp"
#include "core/json.hpp"

namespace kov::league::rawjson {
namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skipSpace(std::string_view t, std::size_t i) {
  while (i < t.size() && isSpace(t[i])) ++i;
  return i;
}

// The end of the value starting at i. The text is known to be valid JSON.
std::size_t skipValue(std::string_view t, std::size_t i) {
  // The character after a backslash is stepped over, so an escaped quote does not end the string:
  // "a\"b" gives i + 6.
  if (t[i] == '"') {
    for (++i; t[i] != '"'; ++i)
      if (t[i] == '\\') ++i;
    return i + 1;
  }
  if (t[i] == '{' || t[i] == '[') {
    int depth = 0;
    for (; i < t.size(); ++i) {
      char c = t[i];
      if (c == '"') {
        // A string is skipped whole, so brackets inside it leave the depth alone; the minus one
        // offsets the loop's own ++i.
        i = skipValue(t, i) - 1;
      } else if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
    }
    return i;
  }
  while (i < t.size() && !isSpace(t[i]) && t[i] != ',' && t[i] != ']' && t[i] != '}') ++i;
  return i;
}

bool valid(std::string_view text) { return json::compact(text).ok(); }

}  // namespace

std::optional<std::vector<Member>> objectMembers(std::string_view t) {
  if (!valid(t)) return std::nullopt;
  std::size_t i = skipSpace(t, 0);
  if (t[i] != '{') return std::nullopt;
  std::vector<Member> out;
  i = skipSpace(t, i + 1);
  while (t[i] != '}') {
    std::size_t keyEnd = skipValue(t, i);
    Result<boost::json::value> key = json::parse(t.substr(i, keyEnd - i));
    if (!key.ok() || !key->is_string()) return std::nullopt;
    i = skipSpace(t, skipSpace(t, keyEnd) + 1);  // past ':'
    std::size_t end = skipValue(t, i);
    out.push_back({std::string(key->get_string()), t.substr(i, end - i)});
    i = skipSpace(t, end);
    if (t[i] == ',') i = skipSpace(t, i + 1);
  }
  return out;
}

std::optional<std::vector<std::string_view>> arrayElements(std::string_view t) {
  if (!valid(t)) return std::nullopt;
  std::size_t i = skipSpace(t, 0);
  if (t[i] != '[') return std::nullopt;
  std::vector<std::string_view> out;
  i = skipSpace(t, i + 1);
  while (t[i] != ']') {
    std::size_t end = skipValue(t, i);
    out.push_back(t.substr(i, end - i));
    i = skipSpace(t, end);
    if (t[i] == ',') i = skipSpace(t, i + 1);
  }
  return out;
}

std::optional<std::string_view> member(const std::vector<Member>& members, std::string_view name) {
  // The whole list is searched for the exact name before case is ignored: with "Name" ahead of
  // "name", asking for "name" gives the second. Of repeated names the first wins.
  for (const Member& m : members)
    if (m.name == name) return m.value;
  for (const Member& m : members)
    if (text::equalsIgnoreCase(m.name, name)) return m.value;
  return std::nullopt;
}

// In {"a":[1,2]} the 1 and the 2 each get a line after four blanks, the ] stands after two and the
// } after none.
std::string indent(std::string_view t) {
  std::string out;
  out.reserve(t.size() * 2);
  int depth = 0;
  auto newline = [&] {
    out.push_back('\n');
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
  };
  for (std::size_t i = 0; i < t.size(); ++i) {
    char c = t[i];
    switch (c) {
      case '"': {
        std::size_t end = skipValue(t, i);
        out.append(t.substr(i, end - i));
        i = end - 1;
        break;
      }
      case '{':
      case '[':
        out.push_back(c);
        // The closing bracket is consumed here, so depth is neither raised nor lowered for an
        // empty container.
        if (i + 1 < t.size() && (t[i + 1] == '}' || t[i + 1] == ']')) {
          out.push_back(t[++i]);
        } else {
          ++depth;
          newline();
        }
        break;
      case '}':
      case ']':
        --depth;
        newline();
        out.push_back(c);
        break;
      case ',':
        out.push_back(',');
        newline();
        break;
      case ':':
        out.append(": ");
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace kov::league::rawjson
