#include "core/json.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "base/text.hpp"

namespace kov::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned cp) {
  out += "\\u";
  out.push_back(kHex[(cp >> 12) & 0xF]);
  out.push_back(kHex[(cp >> 8) & 0xF]);
  out.push_back(kHex[(cp >> 4) & 0xF]);
  out.push_back(kHex[cp & 0xF]);
}

// Writes the contents of a string (no quotes). With `fromJson` the input is the inside of a
// JSON string literal whose escapes are kept as they are.
// Printable ASCII that is written as it stands: runs of it are appended in one step.
constexpr std::array<bool, 256> kPlain = [] {
  std::array<bool, 256> t{};
  for (unsigned c = 0x20; c < 0x80; ++c) t[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return t;
}();
constexpr bool isPlain(unsigned char c) { return kPlain[c]; }

void appendEscaped(std::string& out, std::string_view s, bool fromJson) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t plain = i;
    while (plain < s.size() && isPlain(static_cast<unsigned char>(s[plain]))) ++plain;
    if (plain != i) {
      out.append(s.data() + i, plain - i);
      i = plain;
      continue;
    }
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += fromJson ? "\"" : "\\\""; break;
        case '\\':
          if (fromJson && i + 1 < s.size()) {
            out.push_back('\\');
            out.push_back(s[++i]);
          } else {
            out += "\\\\";
          }
          break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<':
        case '>':
        case '&': appendUnicodeEscape(out, c); break;
        default:
          if (c < 0x20)
            appendUnicodeEscape(out, c);
          else
            out.push_back(static_cast<char>(c));
      }
      ++i;
      continue;
    }
    char32_t cp = 0;
    std::size_t n = text::decodeUtf8(s, i, cp);
    if (n == 0) {
      if (fromJson) {
        out.push_back(static_cast<char>(c));  // passed-through text keeps its bytes
      } else {
        out += "\\ufffd";
      }
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      appendUnicodeEscape(out, cp);
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
}

// Shortest round-trip digits of a double in plain notation, for 1e-6 <= v < 2^53 with a
// fractional part: the numbers of telemetry and timing. The result is the one the library's
// shortest fixed form gives, found faster with exact integer arithmetic: in that range every
// bound fits 128 bits without approximation (5^24 < 2^56, the mantissa < 2^53).
//  1. v = M * 2^e2. Scale v and the two halfway points to its neighbours by 10^K, K chosen so
//     that v * 10^K has 18 or 19 digits (always more than a round trip needs).
//  2. The admissible decimals at that scale are the integers strictly between the scaled
//     halfway points (or on them when M is even: a tie parses to the even mantissa).
//  3. Remove as many trailing digits as the range allows (largest t such that a multiple of
//     10^t lies in it), in steps of 16, 8, 4, 2 and 1 digits.
//  4. Round the scaled v to that unit, ties to even, and keep the result inside the range.
namespace shortest {

using u64 = std::uint64_t;
__extension__ typedef unsigned __int128 u128;

constexpr std::array<u64, 28> kPow5 = [] {
  std::array<u64, 28> t{};
  u64 p = 1;
  for (u64& x : t) x = std::exchange(p, p * 5);
  return t;
}();
constexpr std::array<u64, 20> kPow10 = [] {
  std::array<u64, 20> t{};
  u64 p = 1;
  for (u64& x : t) x = std::exchange(p, p * 10);
  return t;
}();
constexpr std::array<char, 200> kPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// The digits removed so far as a fraction f of the last kept unit: the sign of f - 1/2, and
// whether f is zero (which decides a tie).
struct Removed {
  int vsHalf;
  bool zero;
};

// Removes log10(D) digits when the range still holds a multiple of D.
template <u64 D>
bool removeDigits(u64& lo, u64& hi, u64& scaled, Removed& removed) {
  const u64 h = hi / D, l = (lo + D - 1) / D;
  if (h < l) return false;
  hi = h;
  lo = l;
  const u64 q = scaled / D, r = scaled - q * D;
  constexpr u64 kHalf = D / 2;
  removed.vsHalf = r > kHalf ? 1 : r < kHalf ? -1 : (removed.zero ? 0 : 1);
  removed.zero = removed.zero && r == 0;
  scaled = q;
  return true;
}

void write8(char* p, std::uint32_t v) {  // v < 10^8, with leading zeros
  const std::uint32_t a = v / 10000, b = v % 10000;
  std::memcpy(p, kPairs.data() + 2 * (a / 100), 2);
  std::memcpy(p + 2, kPairs.data() + 2 * (a % 100), 2);
  std::memcpy(p + 4, kPairs.data() + 2 * (b / 100), 2);
  std::memcpy(p + 6, kPairs.data() + 2 * (b % 100), 2);
}

int digitCount(u64 q) {  // q > 0
  const int n = ((64 - std::countl_zero(q)) * 1233) >> 12;
  return n + (q >= kPow10[static_cast<std::size_t>(n)]);
}

// Writes v (positive, in the range above) and returns the end; at most 26 characters.
char* fixed(double v, char* out) {
  const u64 bits = std::bit_cast<u64>(v);
  const u64 fraction = bits & ((u64{1} << 52) - 1);
  const int biased = static_cast<int>(bits >> 52);
  const u64 m = fraction | (u64{1} << 52);
  const int e2 = biased - 1075;
  const int p = ((e2 + 52) * 78913) >> 18;  // floor(log10(2^(e2 + 52))) <= log10(v)
  const int k = 17 - p;                    // 2..24
  const int shift = 2 - e2 - k;            // 1..51 over the range
  const u64 pow5 = kPow5[static_cast<std::size_t>(k)];
  // In units of 2^-shift: v * 10^k = scaled4 / 4, half a step to either neighbour = 2 * pow5
  // (the step below is half as wide when v is a power of two, fraction 0: the range holds no
  // subnormals).
  const u128 scaled4 = (static_cast<u128>(m) * pow5) << 2;
  const u128 mask = (u128{1} << shift) - 1;
  const bool inclusive = (m & 1) == 0;
  const u128 low = scaled4 - (fraction == 0 ? pow5 : 2 * pow5);
  const u128 high = scaled4 + 2 * pow5;
  u64 lo = static_cast<u64>(low >> shift) + !((low & mask) == 0 && inclusive);
  u64 hi = static_cast<u64>(high >> shift) - ((high & mask) == 0 && !inclusive);
  u64 scaled = static_cast<u64>(scaled4 >> shift);
  const u128 rest = scaled4 & mask, half = u128{1} << (shift - 1);
  Removed removed{rest > half ? 1 : rest < half ? -1 : 0, rest == 0};
  int t = 0;
  if (removeDigits<10000000000000000ull>(lo, hi, scaled, removed)) t += 16;
  if (removeDigits<100000000>(lo, hi, scaled, removed)) t += 8;
  if (removeDigits<10000>(lo, hi, scaled, removed)) t += 4;
  if (removeDigits<100>(lo, hi, scaled, removed)) t += 2;
  if (removeDigits<10>(lo, hi, scaled, removed)) t += 1;
  u64 q = scaled + (removed.vsHalf > 0 || (removed.vsHalf == 0 && (scaled & 1)));
  q = std::clamp(q, lo, hi);
  const int decimals = k - t;  // at least 1: no whole number lies within half a step of v

  char digits[24];
  write8(digits, static_cast<std::uint32_t>(q / 10000000000000000ull));
  write8(digits + 8, static_cast<std::uint32_t>(q / 100000000 % 100000000));
  write8(digits + 16, static_cast<std::uint32_t>(q % 100000000));
  const int n = digitCount(q);
  const char* d = digits + 24 - n;
  if (n > decimals) {
    std::memcpy(out, d, static_cast<std::size_t>(n - decimals));
    out += n - decimals;
    *out++ = '.';
    std::memcpy(out, d + n - decimals, static_cast<std::size_t>(decimals));
    return out + decimals;
  }
  *out++ = '0';
  *out++ = '.';
  std::memset(out, '0', static_cast<std::size_t>(decimals - n));
  out += decimals - n;
  std::memcpy(out, d, static_cast<std::size_t>(n));
  return out + n;
}

}  // namespace shortest

template <class F>
char* writeFloat(char* buf, F value) {
  if (!std::isfinite(value)) return nullptr;
  F a = std::fabs(value);
  // A whole number below 2^(mantissa bits) is its own shortest form: integer digits are cheaper.
  constexpr F kExactIntegers = F(std::int64_t{1} << std::numeric_limits<F>::digits);
  if (a < kExactIntegers) {
    const auto whole = static_cast<std::int64_t>(value);
    if (static_cast<F>(whole) == value) {
      if (whole == 0 && std::signbit(value)) {
        std::memcpy(buf, "-0", 2);
        return buf + 2;
      }
      return std::to_chars(buf, buf + kNumberRoom, whole).ptr;
    }
    if constexpr (std::is_same_v<F, double>) {
      if (a >= 1e-6) {
        char* p = buf;
        if (value < 0) *p++ = '-';
        return shortest::fixed(a, p);
      }
    }
  }
  bool exponent = a != 0 && (a < F(1e-6) || a >= F(1e21));
  auto res = std::to_chars(buf, buf + kNumberRoom, value,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  // "1e-07" → "1e-7", as the shortest form reads elsewhere.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  return buf + n;
}

template <class F>
bool appendFloat(std::string& out, F value) {
  char buf[kNumberRoom];
  const char* end = writeFloat(buf, value);
  if (end == nullptr) return false;
  out.append(buf, static_cast<std::size_t>(end - buf));
  return true;
}

std::string_view nonFiniteName(double v) {
  if (std::isnan(v)) return "NaN";
  return v > 0 ? "+Inf" : "-Inf";
}

// A small validating compactor: one pass, recursive over nesting (bounded depth).
class Compactor {
 public:
  explicit Compactor(std::string_view in) : in_(in) {}

  Result<std::string> run() {
    out_.reserve(in_.size());
    skipSpace();
    if (!value(0)) return fail();
    skipSpace();
    if (pos_ != in_.size()) {
      err_ = "invalid character after top-level value";
      return fail();
    }
    return std::move(out_);
  }

 private:
  static constexpr int kMaxDepth = 10000;

  Error fail() {
    if (err_.empty()) err_ = "unexpected end of JSON input";
    return wrapError("json", err_ + " at offset " + std::to_string(pos_));
  }
  void skipSpace() {
    while (pos_ < in_.size() && (in_[pos_] == ' ' || in_[pos_] == '\t' || in_[pos_] == '\n' || in_[pos_] == '\r'))
      ++pos_;
  }
  bool literal(std::string_view word) {
    if (in_.substr(pos_, word.size()) != word) {
      err_ = "invalid literal";
      return false;
    }
    out_.append(word);
    pos_ += word.size();
    return true;
  }
  bool value(int depth) {
    if (depth > kMaxDepth) {
      err_ = "exceeded max depth";
      return false;
    }
    if (pos_ >= in_.size()) return false;
    char c = in_[pos_];
    switch (c) {
      case '{': return container(depth, '}', true);
      case '[': return container(depth, ']', false);
      case '"': return string();
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }
  bool container(int depth, char close, bool isObject) {
    out_.push_back(in_[pos_++]);
    skipSpace();
    if (pos_ < in_.size() && in_[pos_] == close) {
      out_.push_back(in_[pos_++]);
      return true;
    }
    for (;;) {
      skipSpace();
      if (isObject) {
        if (pos_ >= in_.size() || in_[pos_] != '"') {
          if (pos_ < in_.size()) err_ = "looking for beginning of object key string";
          return false;
        }
        if (!string()) return false;
        skipSpace();
        if (pos_ >= in_.size() || in_[pos_] != ':') {
          if (pos_ < in_.size()) err_ = "after object key";
          return false;
        }
        out_.push_back(in_[pos_++]);
        skipSpace();
      }
      if (!value(depth + 1)) return false;
      skipSpace();
      if (pos_ >= in_.size()) return false;
      char c = in_[pos_];
      if (c == ',') {
        out_.push_back(in_[pos_++]);
        continue;
      }
      if (c == close) {
        out_.push_back(in_[pos_++]);
        return true;
      }
      err_ = "invalid character after element";
      return false;
    }
  }
  bool string() {
    std::size_t start = ++pos_;
    while (pos_ < in_.size()) {
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        out_.push_back('"');
        appendEscaped(out_, in_.substr(start, pos_ - start), true);
        out_.push_back('"');
        ++pos_;
        return true;
      }
      if (c < 0x20) {
        err_ = "invalid character in string literal";
        return false;
      }
      if (c == '\\') {
        if (++pos_ >= in_.size()) return false;
        char e = in_[pos_];
        if (e == 'u') {
          for (int k = 1; k <= 4; ++k) {
            if (pos_ + k >= in_.size() || !std::isxdigit(static_cast<unsigned char>(in_[pos_ + k]))) {
              err_ = "invalid character in \\u escape";
              return false;
            }
          }
          pos_ += 4;
        } else if (std::string_view("\"\\/bfnrt").find(e) == std::string_view::npos) {
          err_ = "invalid escape in string literal";
          return false;
        }
      }
      ++pos_;
    }
    return false;
  }
  bool number() {
    std::size_t start = pos_;
    auto digit = [&] { return pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9'; };
    if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
    if (!digit()) {
      err_ = "invalid character looking for beginning of value";
      return false;
    }
    if (in_[pos_] == '0') {
      ++pos_;
    } else {
      while (digit()) ++pos_;
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (!digit()) {
        err_ = "invalid character after decimal point";
        return false;
      }
      while (digit()) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (!digit()) {
        err_ = "invalid character in exponent";
        return false;
      }
      while (digit()) ++pos_;
    }
    out_.append(in_.substr(start, pos_ - start));
    return true;
  }

  std::string_view in_;
  std::string out_;
  std::string err_;
  std::size_t pos_ = 0;
};


}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  appendEscaped(out, text, false);
  out.push_back('"');
}

bool appendNumber(std::string& out, double value) { return appendFloat(out, value); }
bool appendNumber(std::string& out, float value) { return appendFloat(out, value); }

char* writeNumber(char* buf, double value) { return writeFloat(buf, value); }
char* writeNumber(char* buf, float value) { return writeFloat(buf, value); }

Writer& Writer::beginObject() {
  separate();
  putChar('{');
  ++depth_;
  needComma_ = false;
  return *this;
}
Writer& Writer::endObject() {
  putChar('}');
  --depth_;
  return valueDone();
}
Writer& Writer::beginArray() {
  separate();
  putChar('[');
  ++depth_;
  needComma_ = false;
  return *this;
}
Writer& Writer::endArray() {
  putChar(']');
  --depth_;
  return valueDone();
}
Writer& Writer::key(std::string_view name) {
  separate();
  flush();
  appendString(out_, name);
  putChar(':');
  needComma_ = false;
  return *this;
}
Writer& Writer::string(std::string_view text) {
  separate();
  flush();
  appendString(out_, text);
  return valueDone();
}
template <class F>
Writer& Writer::floating(F value) {
  separate();
  char* at = room(kNumberRoom);
  if (char* end = writeNumber(at, value)) {
    staged_ += static_cast<std::size_t>(end - at);
  } else {
    if (error_.empty()) error_ = "json: unsupported value: " + std::string(nonFiniteName(value));
    std::memcpy(at, "null", 4);
    staged_ += 4;
  }
  return valueDone();
}
Writer& Writer::number(double value) { return floating(value); }
Writer& Writer::number(float value) { return floating(value); }
template <class I>
Writer& Writer::whole(I value) {
  separate();
  char* at = room(24);
  staged_ += static_cast<std::size_t>(std::to_chars(at, at + 24, value).ptr - at);
  return valueDone();
}
Writer& Writer::integer(std::int64_t value) { return whole(value); }
Writer& Writer::unsignedInteger(std::uint64_t value) { return whole(value); }
Writer& Writer::boolean(bool value) {
  separate();
  char* at = room(5);
  if (value) {
    std::memcpy(at, "true", 4);
    staged_ += 4;
  } else {
    std::memcpy(at, "false", 5);
    staged_ += 5;
  }
  return valueDone();
}
Writer& Writer::null() {
  separate();
  std::memcpy(room(4), "null", 4);
  staged_ += 4;
  return valueDone();
}
Writer& Writer::raw(std::string_view json) {
  separate();
  flush();
  out_.append(json);
  return valueDone();
}

Result<std::string> compact(std::string_view text) { return Compactor(text).run(); }

const boost::json::value* lookup(const boost::json::object& object, std::string_view name) {
  if (auto it = object.find(name); it != object.end()) return &it->value();
  for (const auto& member : object)
    if (text::equalsIgnoreCase(member.key(), name)) return &member.value();
  return nullptr;
}

std::string_view lookupString(const boost::json::object& object, std::string_view name) {
  const boost::json::value* v = lookup(object, name);
  if (v == nullptr || !v->is_string()) return {};
  return v->get_string();
}

namespace {

// The member to read, or nullptr when it is absent (or a null that counts as absent).
Result<const boost::json::value*> optionalMember(const boost::json::object& object, std::string_view name,
                                                 Null null, const char* wrongKind) {
  const boost::json::value* v = lookup(object, name);
  if (v == nullptr || (v->is_null() && null == Null::Absent)) return static_cast<const boost::json::value*>(nullptr);
  if (v->is_null()) return Error{wrongKind};
  return v;
}

}  // namespace

Result<void> readString(const boost::json::object& object, std::string_view name, std::string& out, Null null) {
  auto v = optionalMember(object, name, null, "not a string");
  if (!v.ok()) return v.error();
  if (*v == nullptr) return {};
  if (!(*v)->is_string()) return Error{"not a string"};
  out.assign((*v)->get_string().data(), (*v)->get_string().size());
  return {};
}

Result<void> readBool(const boost::json::object& object, std::string_view name, bool& out, Null null) {
  auto v = optionalMember(object, name, null, "not a boolean");
  if (!v.ok()) return v.error();
  if (*v == nullptr) return {};
  if (!(*v)->is_bool()) return Error{"not a boolean"};
  out = (*v)->get_bool();
  return {};
}

Result<void> readInteger(const boost::json::object& object, std::string_view name, std::int64_t& out, Null null) {
  auto v = optionalMember(object, name, null, "not an integer");
  if (!v.ok()) return v.error();
  if (*v == nullptr) return {};
  if ((*v)->is_int64()) {
    out = (*v)->get_int64();
    return {};
  }
  if ((*v)->is_uint64()) {
    if ((*v)->get_uint64() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return Error{"number out of range"};
    out = static_cast<std::int64_t>((*v)->get_uint64());
    return {};
  }
  return Error{"not an integer"};
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of a \uXXXX escape at t[i], or -1 when there is none.
long escapedUnit(std::string_view t, std::size_t i) {
  if (i + 6 > t.size() || t[i] != '\\' || t[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = 2; k < 6; ++k) {
    int h = hexValue(t[i + k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

// The text with every escaped surrogate that is not half of a pair written as \ufffd.
std::string replaceLoneSurrogates(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  for (std::size_t i = 0; i < t.size();) {
    if (t[i] != '\\') {
      out.push_back(t[i++]);
      continue;
    }
    long unit = escapedUnit(t, i);
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      long next = escapedUnit(t, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        out.append(t.substr(i, 12));
        i += 12;
      } else {
        out.append("\\ufffd");
        i += 6;
      }
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      out.append("\\ufffd");
      i += 6;
    } else {
      out.append(t.substr(i, std::min<std::size_t>(2, t.size() - i)));  // any escape, whole
      i += 2;
    }
  }
  return out;
}

}  // namespace

Result<boost::json::value> parse(std::string_view text) {
  boost::json::parse_options options;
  options.max_depth = kMaxDepth;
  options.allow_invalid_utf8 = true;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec, {}, options);
  if (ec) {  // perhaps only for half a surrogate pair: then it is read as U+FFFD
    std::string mended = replaceLoneSurrogates(text);
    if (mended != text) {
      ec = {};
      v = boost::json::parse(mended, ec, {}, options);
    }
  }
  if (ec) return wrapError("json", ec.message());
  return v;
}

std::string messageType(std::string_view message) {
  Result<boost::json::value> v = parse(message);
  if (!v.ok() || !v->is_object()) return {};
  const boost::json::value* type = lookup(v->get_object(), "type");
  if (type == nullptr || !type->is_string()) return {};
  return std::string(type->get_string());
}

}  // namespace kov::json
