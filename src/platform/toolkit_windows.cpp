// The Windows display: there always is one. The toolkit itself (libwebview.dll over WebView2)
// is in webview_windows.cpp.
#include "platform/screen.hpp"

namespace kov::platform::screen {

bool displayConfigured() { return true; }

}  // namespace kov::platform::screen
