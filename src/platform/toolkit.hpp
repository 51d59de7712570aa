#pragma once
// The window toolkit, loaded into the process the first time a display is wanted, so a run
// without windows never maps it.
// On Linux it is a module of its own: GTK and WebKit are linked only into it. The program stays
// one file: the module's bytes are built into it and loaded from an anonymous memory file.
// On Windows it is the webview library's libwebview.dll beside the program, over WebView2; each
// window belongs to the thread that created it, and a window on a thread other than the UI
// thread ends that thread's loop when it closes.
// webview.hpp, screen.hpp and webview_window.hpp forward to the loaded toolkit. Before it is
// loaded (or when it cannot be) they do nothing: views are inert with no native window,
// dispatched work is dropped (no UI loop will ever run it), run() returns at once, the primary
// monitor is 0 × 0 at (0, 0).
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "platform/hotkey.hpp"
#include "platform/screen.hpp"
#include "platform/webview.hpp"

namespace kov::platform::toolkit {

// One window with its web view; the methods of WebView, on the UI thread.
class View {
 public:
  virtual ~View() = default;
  virtual void setTitle(std::string_view title) = 0;
  virtual void setSize(int width, int height, SizeHint hint) = 0;
  virtual WebView::Handle window() const = 0;
  virtual void init(std::string_view js) = 0;
  virtual void navigate(std::string_view url) = 0;
  virtual void setHtml(std::string_view html, std::string_view baseUrl) = 0;
  virtual void bind(std::string_view name, WebView::Binding binding) = 0;
  virtual void eval(std::string_view js) = 0;
  virtual void onClosed(std::function<void()> fn) = 0;
  // Called with the cause when the page's web process ended by itself; the view then loads its
  // page again. Where the backend cannot tell, never called.
  virtual void onProcessEnded(std::function<void(std::string)>) {}
  // The page asked for a new window (window.open, a link to _blank): the view opens none and
  // tells fn the address, on the view's thread.
  virtual void onNewWindow(std::function<void(std::string url)> fn) = 0;
  // Runs fn on the thread of this view's loop; any thread. Dropped once the window has closed.
  virtual void post(std::function<void()> fn) = 0;
  virtual void setVisible(bool visible) = 0;
};

// What the module provides; it lives as long as the process.
class Toolkit {
 public:
  // Every view shares the storage under dataDirectory (the first view's value counts).
  virtual std::unique_ptr<View> createView(WindowOptions options, const std::string& dataDirectory) = 0;
  virtual void dispatch(std::function<void()> fn) = 0;
  virtual void dispatchAfter(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  virtual void run() = 0;
  virtual void terminate() = 0;

  virtual bool openDisplay() = 0;
  virtual screen::Area primaryArea() = 0;
  virtual screen::Compositing compositing() = 0;  // any thread
  virtual void onCompositingChanged(std::function<void(bool)> fn) = 0;
  virtual std::string windowSystem() = 0;  // any thread
  virtual std::vector<screen::Monitor> monitors() = 0;  // any thread
  // screen::onMonitorsChanged and hotkey::grab.
  virtual void onMonitorsChanged(std::function<void()> fn) = 0;
  virtual std::vector<hotkey::State> grabHotkeys(const std::vector<hotkey::Hotkey>& keys,
                                                 std::function<void(std::size_t)> pressed) = 0;
  // The web engine's name and version ("WebKitGTK 2.44.1"); empty when unknown. Any thread.
  virtual std::string webViewVersion() = 0;
  virtual void showWarningBox(std::string_view caption, std::string_view text) = 0;

  virtual void makeOverlay(WebView::Handle window, int x, int y) = 0;
  virtual void setTakesInput(WebView::Handle window, bool takesInput) = 0;
  virtual void setVeil(WebView::Handle window, unsigned char alpha) = 0;
  virtual void bringToFront(WebView::Handle window, bool focus) = 0;
  virtual void fitWorkArea(WebView::Handle window) = 0;

 protected:
  ~Toolkit() = default;  // never deleted through this interface
};

// The display variables that decide GTK's backend; null for one that is not set.
struct DisplayEnvironment {
  const char* gdkBackend = nullptr;      // GDK_BACKEND, the driver's own choice
  const char* xDisplay = nullptr;        // DISPLAY
  const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
};
// The GDK_BACKEND to set before the toolkit loads, or null to leave it alone. Wayland gives a
// window no global position and no keep-above, so the overlay could not sit over the game
// (which under Proton draws through XWayland anyway): X11 is chosen whenever an X display is
// there, unless the driver chose a backend himself.
const char* gdkBackendChoice(const DisplayEnvironment& env);

// The module's one exported function.
inline constexpr const char* kEntryPoint = "kov_gui_toolkit";
using EntryPoint = Toolkit* (*)();

// Loads a module from its file's bytes. Each call loads another copy: load() is the one to use.
// Linux only.
Result<Toolkit*> loadImage(std::string_view image);
// This platform's toolkit, loaded anew: load() is the one to use.
Result<Toolkit*> openPlatformToolkit();
// Loads the platform's toolkit once; later calls return the first answer. Any thread.
Result<void> load();
// The loaded toolkit, or null before load() has succeeded.
Toolkit* loaded();
// Why load() failed; empty when it succeeded or has not been tried.
std::string loadError();
// What made load() fail: the system lacks the web view itself (WebKitGTK or GTK; the WebView2
// or Visual C++ runtime), which no build of the program could do without, or the program's own
// window module would not load (its library missing, wrong or built without). None when it
// succeeded or has not been tried.
enum class LoadFailure { None, NoWebViewRuntime, Module };
LoadFailure loadFailure();
// The Linux module's dlopen error read that way: a library of the web view that cannot be found.
LoadFailure moduleLoadFailure(std::string_view dlopenError);
// When load() failed for want of something the driver can install, tells him what, with
// `extra` after it, in a box that does not hold up the caller. Nothing otherwise.
void explainLoadFailure(std::string_view extra);
// A warning box titled with the program's name, shown on a thread of its own so that it holds up
// nobody, not even a UI thread that is stuck. Windows only: GTK draws on its one UI thread, so
// on Linux the log and the printed address say it.
void warnAside(std::string_view text);

}  // namespace kov::platform::toolkit
