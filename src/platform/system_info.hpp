#pragma once
// The operating system and the web view runtime, as the diagnostics name them.
#include <string>

namespace kov::platform {

// "Windows 10.0.22631" (with ", under Wine 9.0" when it runs under Wine); "Linux 6.1.0-18-amd64"
// elsewhere; empty when the system does not say.
std::string systemVersion();
// The web view runtime with its version: on Windows the WebView2 Runtime's from its installer's
// registry entry (the machine's, then the user's), or the fixed-version runtime's folder that the
// environment names; on Linux WebKitGTK's, once the window toolkit is loaded. Empty when unknown
// or not installed.
std::string webViewRuntime();

}  // namespace kov::platform
