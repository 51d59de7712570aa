/*
 * Turns the stream's tagged text into a list of contacts. parseContacts walks from one opening tag
 * to the next, passes the time text and the body to readContact, and drops a result that
 * sameCollision matches to a recent one. Nothing is kept between calls, so text still in the
 * stream is parsed again.
 */
#include "game/results_stream.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace kov::game {
namespace {

constexpr std::string_view kOpen = "<Incident et=\"";
constexpr std::string_view kClose = "</Incident>";
constexpr std::string_view kReported = " reported contact (";
constexpr std::string_view kWithCar = ") with another vehicle ";
// The two reports of one collision carry times this close together.
constexpr double kSameCollision = 0.5;

bool readNumber(std::string_view text, double& out) {
  if (text.empty() || text.size() > 32) return false;
  std::string copy(text);  // strtod wants a terminated string; from_chars for doubles is not everywhere
  char* end = nullptr;
  out = std::strtod(copy.c_str(), &end);
  // strtod stops at the first character it cannot use, so the end check rejects trailing text;
  // isfinite rejects "inf", "nan" and overflow.
  return end == copy.c_str() + copy.size() && std::isfinite(out);
}

// The slot id at the end of "Name(50)"; names may hold parentheses of their own.
bool readSlot(std::string_view who, std::int32_t& out) {
  if (who.size() < 3 || who.back() != ')') return false;
  const std::size_t open = who.rfind('(');
  if (open == std::string_view::npos) return false;
  // For "Name(50)" the size is 8 and open is 4, which leaves 8 - 4 - 2 = 2 digits.
  const std::string_view digits = who.substr(open + 1, who.size() - open - 2);
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc{} && end == digits.data() + digits.size() && !digits.empty();
}

bool readContact(std::string_view etText, std::string_view body, Contact& out) {
  const std::size_t reported = body.find(kReported);
  if (reported == std::string_view::npos) return false;
  const std::size_t with = body.find(kWithCar, reported + kReported.size());
  if (with == std::string_view::npos) return false;
  const std::string_view magnitude = body.substr(reported + kReported.size(), with - reported - kReported.size());
  // A failure can leave out partly filled, so the caller must discard it.
  return readNumber(etText, out.et) && readNumber(magnitude, out.magnitude) &&
         readSlot(body.substr(0, reported), out.first) && readSlot(body.substr(with + kWithCar.size()), out.second) &&
         out.first != out.second;
}

bool sameCollision(const Contact& a, const Contact& b) {
  const bool samePair = (a.first == b.first && a.second == b.second) || (a.first == b.second && a.second == b.first);
  return samePair && std::abs(a.et - b.et) <= kSameCollision;
}

}  // namespace

std::vector<Contact> parseContacts(std::string_view stream) {
  std::vector<Contact> out;
  for (std::size_t at = stream.find(kOpen); at != std::string_view::npos; at = stream.find(kOpen, at)) {
    at += kOpen.size();
    const std::size_t quote = stream.find("\">", at);
    const std::size_t close = stream.find(kClose, at);
    if (quote == std::string_view::npos || close == std::string_view::npos) break;
    // The search resumes just past this opening tag. Below here close is at least quote + 2, so
    // the body length cannot wrap.
    if (quote > close) continue;
    Contact c;
    if (!readContact(stream.substr(at, quote - at), stream.substr(quote + 2, close - quote - 2), c)) continue;
    // For a report at 100.0 the walk back ends at the first contact before 99.0, while a match
    // needs 99.5 or later.
    bool seen = false;
    // The stream runs in time order: the other car's report is among the last few moments.
    for (std::size_t i = out.size(); i-- > 0 && !seen && out[i].et >= c.et - 2 * kSameCollision;)
      seen = sameCollision(out[i], c);
    if (!seen) out.push_back(c);
  }
  return out;
}

}  // namespace kov::game
