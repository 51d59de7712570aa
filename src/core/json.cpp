#include "core/json.hpp"

#include <array>
#include <boost/json.hpp>
#include <charconv>
#include <cmath>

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

// Length of the valid UTF-8 sequence at s[i], or 0 when the byte there starts none.
std::size_t utf8SequenceLength(std::string_view s, std::size_t i, unsigned& cp) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  unsigned c0 = b(0);
  std::size_t need;
  unsigned min;
  if (c0 >= 0xC2 && c0 <= 0xDF) {
    need = 2, cp = c0 & 0x1F, min = 0x80;
  } else if (c0 >= 0xE0 && c0 <= 0xEF) {
    need = 3, cp = c0 & 0x0F, min = 0x800;
  } else if (c0 >= 0xF0 && c0 <= 0xF4) {
    need = 4, cp = c0 & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  if (i + need > s.size()) return 0;
  for (std::size_t k = 1; k < need; ++k) {
    unsigned c = b(k);
    if ((c & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return need;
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
    unsigned cp = 0;
    std::size_t n = utf8SequenceLength(s, i, cp);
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

template <class F>
bool appendFloat(std::string& out, F value) {
  if (!std::isfinite(value)) return false;
  char buf[64];
  F a = std::fabs(value);
  bool exponent = a != 0 && (a < F(1e-6) || a >= F(1e21));
  auto res = std::to_chars(buf, buf + sizeof buf, value,
                           exponent ? std::chars_format::scientific : std::chars_format::fixed);
  std::size_t n = static_cast<std::size_t>(res.ptr - buf);
  // "1e-07" → "1e-7", as the shortest form reads elsewhere.
  if (exponent && n >= 4 && buf[n - 4] == 'e' && buf[n - 3] == '-' && buf[n - 2] == '0') {
    buf[n - 2] = buf[n - 1];
    --n;
  }
  out.append(buf, n);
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

bool equalFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

void appendString(std::string& out, std::string_view text) {
  out.push_back('"');
  appendEscaped(out, text, false);
  out.push_back('"');
}

bool appendNumber(std::string& out, double value) { return appendFloat(out, value); }
bool appendNumber(std::string& out, float value) { return appendFloat(out, value); }

void Writer::separate() {
  if (needComma_) out_.push_back(',');
}

Writer& Writer::beginObject() {
  separate();
  out_.push_back('{');
  needComma_ = false;
  return *this;
}
Writer& Writer::endObject() {
  out_.push_back('}');
  needComma_ = true;
  return *this;
}
Writer& Writer::beginArray() {
  separate();
  out_.push_back('[');
  needComma_ = false;
  return *this;
}
Writer& Writer::endArray() {
  out_.push_back(']');
  needComma_ = true;
  return *this;
}
Writer& Writer::key(std::string_view name) {
  separate();
  appendString(out_, name);
  out_.push_back(':');
  needComma_ = false;
  return *this;
}
Writer& Writer::string(std::string_view text) {
  separate();
  appendString(out_, text);
  needComma_ = true;
  return *this;
}
template <class F>
Writer& Writer::floating(F value) {
  separate();
  if (!appendNumber(out_, value)) {
    if (error_.empty()) error_ = "json: unsupported value: " + std::string(nonFiniteName(value));
    out_ += "null";
  }
  needComma_ = true;
  return *this;
}
Writer& Writer::number(double value) { return floating(value); }
Writer& Writer::number(float value) { return floating(value); }
Writer& Writer::integer(std::int64_t value) {
  separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  needComma_ = true;
  return *this;
}
Writer& Writer::unsignedInteger(std::uint64_t value) {
  separate();
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  out_.append(buf, res.ptr);
  needComma_ = true;
  return *this;
}
Writer& Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
  needComma_ = true;
  return *this;
}
Writer& Writer::null() {
  separate();
  out_ += "null";
  needComma_ = true;
  return *this;
}
Writer& Writer::raw(std::string_view json) {
  separate();
  out_.append(json);
  needComma_ = true;
  return *this;
}

Result<std::string> compact(std::string_view text) { return Compactor(text).run(); }

const boost::json::value* lookup(const boost::json::object& object, std::string_view name) {
  if (auto it = object.find(name); it != object.end()) return &it->value();
  for (const auto& member : object)
    if (equalFold(member.key(), name)) return &member.value();
  return nullptr;
}

std::string_view lookupString(const boost::json::object& object, std::string_view name) {
  const boost::json::value* v = lookup(object, name);
  if (v == nullptr || !v->is_string()) return {};
  return v->get_string();
}

std::string messageType(std::string_view message) {
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(message, ec);
  if (ec || !v.is_object()) return {};
  const boost::json::value* type = lookup(v.get_object(), "type");
  if (type == nullptr || !type->is_string()) return {};
  return std::string(type->get_string());
}

}  // namespace kov::json
