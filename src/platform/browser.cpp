#include "platform/browser.hpp"

namespace kov::platform {

bool isWebAddress(std::string_view url) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (url.size() <= scheme.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < scheme.size() && same; ++i)
      same = (url[i] >= 'A' && url[i] <= 'Z' ? static_cast<char>(url[i] - 'A' + 'a') : url[i]) == scheme[i];
    if (same) return true;
  }
  return false;
}

Result<void> openInBrowser(std::string_view url) {
  if (!isWebAddress(url)) return Error{"browser: " + std::string(url) + " not opened: only http and https addresses are"};
  return detail::startBrowser(std::string(url));
}

}  // namespace kov::platform
