// The system and the web engine on Linux: uname, and the toolkit module's own WebKitGTK.
#include <sys/utsname.h>

#include "platform/system_info.hpp"
#include "platform/toolkit.hpp"

namespace kov::platform {

std::string systemVersion() {
  struct utsname name {};
  if (::uname(&name) != 0) return {};
  return std::string(name.sysname) + " " + name.release;
}

std::string webViewRuntime() {
  toolkit::Toolkit* t = toolkit::loaded();
  return t != nullptr ? t->webViewVersion() : std::string();
}

}  // namespace kov::platform
