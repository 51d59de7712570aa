#pragma once
// The WebView2 calls that the webview library leaves to the program, made through the COM
// interfaces' tables of functions: WebView2 never changes a released interface, so its
// published layout holds for every runtime. Windows only.
#include <functional>
#include <string>

namespace kov::platform::webview2 {

// Marks every request of the view for a new window (window.open, a link to _blank) handled, so
// that WebView2 opens no pop-up window of its own, and tells `fn` its address, on the view's
// thread. `controller` is the view's ICoreWebView2Controller. False when it has no web view
// or refuses the handler.
bool onNewWindow(void* controller, std::function<void(std::string url)> fn);

}  // namespace kov::platform::webview2
