#pragma once
// JSON of the application's own messages: compact; records in declared order, maps sorted by
// member name (callers iterate sorted containers); '<', '>' and '&' as \u003c, \u003e, \u0026;
// invalid UTF-8 as U+FFFD; numbers in shortest round-trip form, plain notation from 1e-6 up
// to 1e21; a non-finite number makes the whole document an error.
#include <boost/json/fwd.hpp>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::json {

// Text fixed when the program is built, checked and quoted at compile time so that the writer
// appends it, separator included, in one step. Only printable ASCII that needs no escape is
// accepted (anything else fails to compile); other text goes through the escaping overloads.
//  - Key: a member name, written "throttle"_key: appends ,"throttle":
//  - Text: a string value, written "hud_telemetry"_text: appends ,"hud_telemetry"
// (both without the comma where none is due), with `using namespace kov::json::literals`.
template <std::size_t N, bool IsKey>
struct Quoted {
  static constexpr std::size_t kSize = N + 2 + IsKey;  // N counts the literal's terminating zero
  char text[kSize]{};

  consteval Quoted(const char (&name)[N]) {
    text[0] = ',';
    text[1] = '"';
    for (std::size_t i = 0; i + 1 < N; ++i) {
      const char c = name[i];
      if (c < 0x20 || c > 0x7e || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')
        throw "json: the text needs escaping";  // not a constant expression: a compile error
      text[i + 2] = c;
    }
    text[N + 1] = '"';
    if constexpr (IsKey) text[N + 2] = ':';
  }
};
template <std::size_t N>
struct Key : Quoted<N, true> {
  consteval Key(const char (&name)[N]) : Quoted<N, true>(name) {}
};
template <std::size_t N>
struct Text : Quoted<N, false> {
  consteval Text(const char (&value)[N]) : Quoted<N, false>(value) {}
};

namespace literals {
template <Key K>
constexpr const auto& operator""_key() {
  return K;
}
template <Text T>
constexpr const auto& operator""_text() {
  return T;
}
}  // namespace literals

// Writes one JSON document into `out`. Small pieces gather in a buffer inside the writer and
// reach `out` in one append; the document is complete in `out` as soon as its outermost value
// is finished (and at the latest when the writer is destroyed).
class Writer {
 public:
  explicit Writer(std::string& out) : out_(out) {}
  ~Writer() { flush(); }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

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
    putQuoted(name);
    needComma_ = false;
    return *this;
  }
  template <std::size_t N>
  Writer& string(const Text<N>& text) {
    putQuoted(text);
    return valueDone();
  }

  // A value of any kind that `member` takes.
  template <class V>
  Writer& value(V&& v) {
    return write(std::forward<V>(v));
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
  template <std::size_t N>
  Writer& write(const Text<N>& v) { return string(v); }
  Writer& write(bool v) { return boolean(v); }
  Writer& write(double v) { return number(v); }
  Writer& write(float v) { return number(v); }
  Writer& write(int v) { return integer(v); }
  Writer& write(long v) { return integer(v); }
  Writer& write(long long v) { return integer(v); }
  Writer& write(unsigned v) { return unsignedInteger(v); }
  Writer& write(unsigned long v) { return unsignedInteger(v); }
  Writer& write(unsigned long long v) { return unsignedInteger(v); }
  static constexpr std::size_t kStage = 256;

  // Each branch copies a size known when the program is built.
  template <std::size_t N, bool IsKey>
  void putQuoted(const Quoted<N, IsKey>& q) {
    constexpr std::size_t n = Quoted<N, IsKey>::kSize;
    static_assert(n <= kStage);
    if (staged_ + n > kStage) flush();
    if (needComma_) {
      std::memcpy(stage_ + staged_, q.text, n);
      staged_ += n;
    } else {
      std::memcpy(stage_ + staged_, q.text + 1, n - 1);
      staged_ += n - 1;
    }
  }
  void putChar(char c) {
    if (staged_ == kStage) flush();
    stage_[staged_++] = c;
  }
  // Room for n more bytes in the stage (n <= kStage).
  char* room(std::size_t n) {
    if (staged_ + n > kStage) flush();
    return stage_ + staged_;
  }
  void flush() {
    out_.append(stage_, staged_);
    staged_ = 0;
  }
  void separate() {
    if (needComma_) putChar(',');
  }
  // After a value: the next one needs a comma, and a finished document goes to `out`.
  Writer& valueDone() {
    needComma_ = true;
    if (depth_ == 0) flush();
    return *this;
  }
  template <class F>
  Writer& floating(F value);
  template <class I>
  Writer& whole(I value);

  std::string& out_;
  std::string error_;
  bool needComma_ = false;
  int depth_ = 0;
  std::size_t staged_ = 0;
  char stage_[kStage];
};

// Appends a quoted, escaped JSON string.
void appendString(std::string& out, std::string_view text);
// Appends a number by the rules above; false for NaN and infinities (nothing appended).
bool appendNumber(std::string& out, double value);
bool appendNumber(std::string& out, float value);
// The same into `buf` (at least kNumberRoom bytes): the end of what was written, or nullptr
// for NaN and infinities.
constexpr std::size_t kNumberRoom = 64;
char* writeNumber(char* buf, double value);
char* writeNumber(char* buf, float value);

// Validates JSON text and writes it compactly: white space outside strings removed, '<', '>',
// '&', U+2028 and U+2029 inside strings escaped; everything else byte for byte.
Result<std::string> compact(std::string_view text);

// Member lookup as decoding does it: the exact name first, then regardless of letter case.
const boost::json::value* lookup(const boost::json::object& object, std::string_view name);
// Same for a string member; empty when absent or not a string.
std::string_view lookupString(const boost::json::object& object, std::string_view name);

// Optional members as decoding reads them: an absent member, and a null one unless `null` is
// Null::Refused, leaves `out` as it was; a member of another kind is an error saying what is
// wrong: "not a string", "not a boolean", "not an integer" or "number out of range".
enum class Null { Absent, Refused };
Result<void> readString(const boost::json::object& object, std::string_view name, std::string& out,
                        Null null = Null::Absent);
Result<void> readBool(const boost::json::object& object, std::string_view name, bool& out, Null null = Null::Absent);
Result<void> readInteger(const boost::json::object& object, std::string_view name, std::int64_t& out,
                         Null null = Null::Absent);

// How deep decoding follows nested objects and arrays: far beyond any message or file of ours,
// and shallow enough that destroying the decoded tree, which recurses, stays small on a stack.
inline constexpr std::size_t kMaxDepth = 1000;

// Decodes JSON text as every reader of messages, bodies and files here does: bytes that are not
// valid UTF-8 do not fail it (they stay in the decoded strings, and the writer turns them into
// U+FFFD), an escaped lone UTF-16 surrogate decodes as U+FFFD, nesting up to kMaxDepth levels.
Result<boost::json::value> parse(std::string_view text);

// Decodes only the member `type` of a message envelope; empty when the text is not a JSON
// object or `type` is not a string.
std::string messageType(std::string_view message);

}  // namespace kov::json
