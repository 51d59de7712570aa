#pragma once
// JSON of the application's own messages: compact; records in declared order, maps sorted by
// member name (callers iterate sorted containers); '<', '>' and '&' as \u003c, \u003e, \u0026;
// invalid UTF-8 as U+FFFD; numbers in shortest round-trip form, plain notation from 1e-6 up
// to 1e21; a non-finite number makes the whole document an error.
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace kov::json {

// A member name fixed when the program is built, checked and quoted at compile time so that the
// writer appends it, separator included, in one step. Only printable ASCII that needs no escape
// is accepted (anything else fails to compile); other names go through key(std::string_view).
// Written "throttle"_key with `using namespace kov::json::literals`.
template <std::size_t N>
struct Key {
  char text[N + 3]{};  // ,"name":  (N counts the literal's terminating zero)

  consteval Key(const char (&name)[N]) {
    text[0] = ',';
    text[1] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const char c = name[i];
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')
        throw "json::Key: the name needs escaping";  // not a constant expression: a compile error
      text[i + 2] = c;
    }
    text[N + 1] = '"';
    text[N + 2] = ':';
  }
  std::string_view quoted(bool withComma) const {
    return withComma ? std::string_view(text, N + 3) : std::string_view(text + 1, N + 2);
  }
};

namespace literals {
template <Key K>
constexpr const auto& operator""_key() {
  return K;
}
}  // namespace literals

class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}

  Writer& beginObject();
  Writer& endObject();
  Writer& beginArray();
  Writer& endArray();
  Writer& key(std::string_view name);
  Writer& string(std::string_view text);
  Writer& number(double value);
  Writer& number(float value);
  Writer& integer(std::int64_t value);
  Writer& unsignedInteger(std::uint64_t value);
  Writer& boolean(bool value);
  Writer& null();
  // Already-valid JSON text, written as it stands.
  Writer& raw(std::string_view json);

  template <std::size_t N>
  Writer& key(const Key<N>& name) {
    out_.append(name.quoted(needComma_));
    needComma_ = false;
    return *this;
  }

  // Shorthands for the common "key": value members.
  template <class V>
  Writer& member(std::string_view name, V&& value) {
    key(name);
    return write(std::forward<V>(value));
  }
  template <std::size_t N, class V>
  Writer& member(const Key<N>& name, V&& value) {
    key(name);
    return write(std::forward<V>(value));
  }

  // The first error met (a non-finite number), if any.
  bool failed() const { return !error_.empty(); }
  const std::string& errorText() const { return error_; }

 private:
  Writer& write(std::string_view v) { return string(v); }
  Writer& write(const char* v) { return string(v); }
  Writer& write(const std::string& v) { return string(v); }
  Writer& write(bool v) { return boolean(v); }
  Writer& write(double v) { return number(v); }
  Writer& write(float v) { return number(v); }
  Writer& write(int v) { return integer(v); }
  Writer& write(long v) { return integer(v); }
  Writer& write(long long v) { return integer(v); }
  Writer& write(unsigned v) { return unsignedInteger(v); }
  Writer& write(unsigned long v) { return unsignedInteger(v); }
  Writer& write(unsigned long long v) { return unsignedInteger(v); }
  void separate();
  template <class F>
  Writer& floating(F value);

  std::string& out_;
  std::string error_;
  bool needComma_ = false;
};

// Appends a quoted, escaped JSON string.
void appendString(std::string& out, std::string_view text);
// Appends a number by the rules above; false for NaN and infinities (nothing appended).
bool appendNumber(std::string& out, double value);
bool appendNumber(std::string& out, float value);

// Validates JSON text and writes it compactly: white space outside strings removed, '<', '>',
// '&', U+2028 and U+2029 inside strings escaped; everything else byte for byte.
Result<std::string> compact(std::string_view text);

// Member lookup as decoding does it: the exact name first, then regardless of letter case.
const boost::json::value* lookup(const boost::json::object& object, std::string_view name);
// Same for a string member; empty when absent or not a string.
std::string_view lookupString(const boost::json::object& object, std::string_view name);

// Decodes only the member `type` of a message envelope; empty when the text is not a JSON
// object or `type` is not a string.
std::string messageType(std::string_view message);

}  // namespace kov::json
