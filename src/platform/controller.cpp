#include <algorithm>
#include <iterator>

#include "platform/controller.hpp"

namespace kov::platform::controller {

std::vector<Event> buttonChanges(const std::vector<std::uint32_t>& before, const std::vector<std::uint32_t>& now,
                                 const std::string& node, const Identity& id) {
  std::vector<std::uint32_t> released, pressed;
  std::set_difference(before.begin(), before.end(), now.begin(), now.end(), std::back_inserter(released));
  std::set_difference(now.begin(), now.end(), before.begin(), before.end(), std::back_inserter(pressed));
  std::vector<Event> out;
  for (std::uint32_t b : released) out.push_back({Event::Kind::Release, node, id, b});
  for (std::uint32_t b : pressed) out.push_back({Event::Kind::Press, node, id, b});
  return out;
}

}  // namespace kov::platform::controller
