#pragma once
// The driver's own browser, where an address goes that a page of ours wants in a new window:
// the application's windows open no window of their own.
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::platform {

// Whether `url` may be handed to the browser: an http:// or https:// address (the scheme in
// any letter case). Others (file:, javascript:, a custom scheme) could start any program.
bool isWebAddress(std::string_view url);

// Asks the system to show `url` in the default browser and does not wait for it: xdg-open,
// looked up on PATH, on Linux; the shell's "open" on Windows.
// Errors: "browser: URL not opened: only http and https addresses are",
// "browser: cannot open URL: cause".
Result<void> openInBrowser(std::string_view url);

namespace detail {
// Each system's own half of openInBrowser, given a web address.
Result<void> startBrowser(const std::string& url);
}  // namespace detail

}  // namespace kov::platform
