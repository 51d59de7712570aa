#pragma once
// A native window holding one web view. All methods run on the thread that created the view:
// the UI thread (the thread that called screen::openDisplay), or on Windows also a thread of the
// view's own; other threads reach a window only through dispatch or post.
// Every view is transparent until its page paints, plays media without a user gesture, has
// developer tools off and shares one persistent store (local storage) with every other view.
// A page's request for a new window (window.open, a link to _blank) opens the address in the
// driver's browser (browser.hpp), never a window of ours.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace kov::platform {

enum class SizeHint { None, Fixed };

struct WindowOptions {
  bool transparent = false;  // an RGBA window: unpainted page areas show what lies beneath
};

class WebView {
 public:
  // The native window (a GtkWindow*), for the window operations of webview_window.hpp.
  using Handle = void*;
  // A bound function: the JSON array of the page's arguments in, a JSON value out, or an error
  // whose text rejects the page's promise.
  using Binding = std::function<Result<std::string>(std::string_view argsJson)>;

  explicit WebView(WindowOptions options = {});
  ~WebView();  // destroys the window if the platform has not already closed it
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  void setTitle(std::string_view title);
  void setSize(int width, int height, SizeHint hint);
  // Hides the window or shows it again (with its page as it was). A window is shown once it
  // first loads a document, unless it was hidden before that.
  void setVisible(bool visible);
  Handle window() const;
  // Script run at the start of every document of the top frame, before the page's own.
  void init(std::string_view js);
  void navigate(std::string_view url);
  // Shows `html` as a document at `baseUrl`: its origin, and the base of its relative addresses.
  // Without one the document has no origin, and what it loads from elsewhere may be refused.
  void setHtml(std::string_view html, std::string_view baseUrl = {});
  // Defines window[name](...args) in the page (now and in every later document), returning a
  // promise settled with the binding's result.
  void bind(std::string_view name, Binding binding);
  void eval(std::string_view js);
  // Runs fn on the UI thread; callable from any thread.
  static void dispatch(std::function<void()> fn);
  // Runs fn on the thread that runs this view's loop; callable from any thread while the view
  // exists. Dropped once the window has closed.
  void post(std::function<void()> fn);
  // Called once when the platform closes the window (the driver closed it).
  void onClosed(std::function<void()> fn);
  // Called, with the cause, each time the page's web process dies (a crash, the system out of
  // memory); the window then loads its page again by itself.
  void onProcessEnded(std::function<void(std::string)> fn);
  // Runs the calling thread's UI loop: on the UI thread until terminate, where closing a window
  // does not end it by itself; on a window's own thread (Windows) until that window closes.
  static void run();
  // Ends the UI thread's loop; callable from any thread.
  static void terminate();

  struct Impl;

 private:
  std::shared_ptr<Impl> impl_;
};

// A JavaScript string literal (double-quoted) holding `text` exactly, safe anywhere in a script
// or inside an HTML <script> element: quotes, backslashes, control characters, '<' (so no
// "</script>" or "<!--" appears), U+2028 and U+2029 are escaped; invalid UTF-8 becomes U+FFFD.
std::string jsString(std::string_view text);

// Where every view keeps its storage; set once before the first view is created. (WebView2
// keeps it where the webview library puts it: under %APPDATA%, in a folder named after the program.)
void setDataDirectory(std::string path);

// The process environment that WebView2 reads when its first view is created: a transparent
// default background, and media that plays without a user gesture.
struct EnvironmentVariable {
  const char* name;
  const char* value;
};
inline constexpr EnvironmentVariable kWebViewEnvironment[] = {
    {"WEBVIEW2_DEFAULT_BACKGROUND_COLOR", "0"},
    {"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", "--autoplay-policy=no-user-gesture-required"},
};

// `html` with a <base> element for `baseUrl` at the start of its head, for a web view that shows
// HTML without an address of its own: relative addresses then resolve against `baseUrl`.
// Unchanged when baseUrl is empty.
std::string withBaseUrl(std::string_view html, std::string_view baseUrl);

// The page side of bind: defines window[name] over the native message channel.
std::string bindingScript(std::string_view name);
// The script that settles call `id` of a bound function with its JSON result or an error text.
std::string settleScript(std::string_view id, bool ok, std::string_view payload);

}  // namespace kov::platform
