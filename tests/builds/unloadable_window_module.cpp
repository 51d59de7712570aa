// The window module of a build that cannot load it: the head of a shared object and nothing
// behind it, as a module cut short or built for what this system lacks. Linked in place of the
// module the build carries.
#include <string_view>

namespace kov::platform {

std::string_view guiModuleImage() {
  static constexpr char head[] = "\x7f" "ELF\x02\x01\x01";
  return {head, sizeof head - 1};
}

}  // namespace kov::platform
