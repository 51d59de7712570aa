#pragma once
// Raw JSON values: members and elements as the exact bytes that stand in the text, so that a
// value passed through the application keeps its own spelling (number forms, white space).
// Also the two-blank indented form of the files the application writes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kov::league::rawjson {

struct Member {
  std::string name;        // decoded
  std::string_view value;  // as written, without surrounding white space
};

// The members of a JSON object, in text order; none when the text is not one valid object.
std::optional<std::vector<Member>> objectMembers(std::string_view text);
// The elements of a JSON array; none when the text is not one valid array.
std::optional<std::vector<std::string_view>> arrayElements(std::string_view text);
// A member's raw value as decoding finds it: the exact name first, then regardless of case.
std::optional<std::string_view> member(const std::vector<Member>& members, std::string_view name);
// Indents compact JSON: two blanks per level, "name": value, empty containers kept as {} and [].
std::string indent(std::string_view compactJson);

}  // namespace kov::league::rawjson
