#include "core/message_counts.hpp"

namespace kov::core {
namespace {

constexpr std::string_view kTypeKey = "\"type\":\"";

// The string value that starts at `at`, up to its closing quote; empty if it has an escape.
std::string_view valueAt(std::string_view message, std::size_t at) {
  std::size_t end = message.find_first_of("\"\\", at);
  if (end == std::string_view::npos || message[end] != '"') return {};
  return message.substr(at, end - at);
}

}  // namespace

std::string_view MessageCounts::typeOf(std::string_view message) {
  std::size_t start = message.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos || message[start] != '{') return {};
  if (message.substr(start + 1, kTypeKey.size()) == kTypeKey) return valueAt(message, start + 1 + kTypeKey.size());
  // Written by us: `{"data":…,"type":"…"}`, the type the last member.
  std::size_t end = message.find_last_not_of(" \t\r\n");
  if (message[end] != '}') return {};
  std::size_t key = message.rfind(kTypeKey);
  if (key == std::string_view::npos || key == 0 || message[key - 1] != ',') return {};
  std::string_view value = valueAt(message, key + kTypeKey.size());
  // The member must close the envelope, or the match lies inside the payload.
  std::size_t after = key + kTypeKey.size() + value.size() + 1;
  if (message.find_first_not_of(" \t\r\n", after) != end) return {};
  return value;
}

std::size_t MessageCounts::slot(std::string_view message) { return slotOfType(typeOf(message)); }

std::size_t MessageCounts::slotOfType(std::string_view type) {
  for (std::size_t i = 0; i + 1 < kTypes.size(); ++i)
    if (kTypes[i] == type) return i;
  return kTypes.size() - 1;
}

std::vector<std::pair<std::string_view, std::uint64_t>> MessageCounts::totals() const {
  std::vector<std::pair<std::string_view, std::uint64_t>> out;
  out.reserve(kTypes.size());
  for (std::size_t i = 0; i < kTypes.size(); ++i) out.emplace_back(kTypes[i], counts_[i].load(std::memory_order_relaxed));
  return out;
}

}  // namespace kov::core
