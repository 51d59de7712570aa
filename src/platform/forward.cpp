// The web view, the display and the window operations, handed to the loaded window toolkit.
// Without it each call does what toolkit.hpp promises: nothing that needs a window.
#include <mutex>

#include "base/log.hpp"
#include "platform/browser.hpp"
#include "platform/hotkey.hpp"
#include "platform/monitor_calls.hpp"
#include "platform/screen.hpp"
#include "platform/toolkit.hpp"
#include "platform/webview.hpp"
#include "platform/webview_window.hpp"

namespace kov::platform {

namespace {

// Guards dataDirectoryPath, which setDataDirectory may replace while a view is being constructed
// on another thread.
std::mutex dataDirectoryMutex;
std::string dataDirectoryPath;

// Returns a copy made under the lock, so the caller keeps no reference to a string that
// setDataDirectory could change later.
std::string dataDirectory() {
  std::lock_guard lock(dataDirectoryMutex);
  return dataDirectoryPath;
}

}  // namespace

// The forwarding members of WebView test this pointer first, so a WebView without a view can still
// be called.
struct WebView::Impl {
  std::unique_ptr<toolkit::View> view;  // null when there is no toolkit
};

// The data directory is read here, once for each view: a later setDataDirectory does not reach a
// view that already exists. When no view comes back, the constructor ends early and the object
// stays usable but empty.
WebView::WebView(WindowOptions options) : impl_(std::make_shared<Impl>()) {
  if (toolkit::Toolkit* t = toolkit::loaded()) impl_->view = t->createView(options, dataDirectory());
  if (!impl_->view) return;
  // A page asking for a new window gets the system browser instead. The handler has no caller to
  // report to, so a failure only goes to the log; it captures nothing, so it does not depend on
  // this object's lifetime.
  impl_->view->onNewWindow([](const std::string& url) {
    if (Result<void> opened = openInBrowser(url); !opened) log::line(opened.error().text);
  });
}

WebView::~WebView() = default;

void WebView::setTitle(std::string_view title) {
  if (impl_->view) impl_->view->setTitle(title);
}

void WebView::setSize(int width, int height, SizeHint hint) {
  if (impl_->view) impl_->view->setSize(width, height, hint);
}

void WebView::setVisible(bool visible) {
  if (impl_->view) impl_->view->setVisible(visible);
}

// Null without a view; the functions in namespace window accept that and do nothing.
WebView::Handle WebView::window() const { return impl_->view ? impl_->view->window() : nullptr; }

void WebView::init(std::string_view js) {
  if (impl_->view) impl_->view->init(js);
}

void WebView::navigate(std::string_view url) {
  if (impl_->view) impl_->view->navigate(url);
}

void WebView::setHtml(std::string_view html, std::string_view baseUrl) {
  if (impl_->view) impl_->view->setHtml(html, baseUrl);
}

// Without a view the binding is dropped and never called.
void WebView::bind(std::string_view name, Binding binding) {
  if (impl_->view) impl_->view->bind(name, std::move(binding));
}

void WebView::eval(std::string_view js) {
  if (impl_->view) impl_->view->eval(js);
}

// Goes to the toolkit itself, not to this object's view, so it works even when the view is null.
// Without a toolkit fn is discarded unrun, so nothing may wait for it.
void WebView::dispatch(std::function<void()> fn) {
  if (toolkit::Toolkit* t = toolkit::loaded()) t->dispatch(std::move(fn));
}

// Unlike dispatch, this goes through the view: with a toolkit loaded but no view, dispatch still
// hands fn on while post drops it.
void WebView::post(std::function<void()> fn) {
  if (impl_->view) impl_->view->post(std::move(fn));
}

void WebView::onClosed(std::function<void()> fn) {
  if (impl_->view) impl_->view->onClosed(std::move(fn));
}

void WebView::onProcessEnded(std::function<void(std::string)> fn) {
  if (impl_->view) impl_->view->onProcessEnded(std::move(fn));
}

// Returns at once when no toolkit is loaded, so a caller cannot take the return as a sign that
// terminate was called.
void WebView::run() {
  if (toolkit::Toolkit* t = toolkit::loaded()) t->run();
}

void WebView::terminate() {
  if (toolkit::Toolkit* t = toolkit::loaded()) t->terminate();
}

// Call it before constructing the views that should use the path.
void setDataDirectory(std::string path) {
  std::lock_guard lock(dataDirectoryMutex);
  dataDirectoryPath = std::move(path);
}

namespace screen {

// The one call here that loads the toolkit; the others only ask for one already loaded and take
// their fallback until then. The order matters: loaded() is dereferenced without a test, which
// relies on load() having succeeded first.
bool openDisplay() {
  return toolkit::load() && toolkit::loaded()->openDisplay();
}

Area primaryArea() {
  toolkit::Toolkit* t = toolkit::loaded();
  return t != nullptr ? t->primaryArea() : Area{};
}

Compositing compositing() {
  toolkit::Toolkit* t = toolkit::loaded();
  return t != nullptr ? t->compositing() : Compositing::Unknown;
}

// Without a toolkit fn is dropped, so the caller hears of no change, in line with compositing()
// answering Unknown.
void onCompositingChanged(std::function<void(bool)> fn) {
  if (toolkit::Toolkit* t = toolkit::loaded()) t->onCompositingChanged(std::move(fn));
}

std::string windowSystem() {
  toolkit::Toolkit* t = toolkit::loaded();
  return t != nullptr ? t->windowSystem() : std::string();
}

// Windows names its monitors without the web view's library, which may be missing.
std::vector<Monitor> monitors() {
  toolkit::Toolkit* t = toolkit::loaded();
  return t != nullptr ? t->monitors() : monitors::withoutToolkit();
}

void onMonitorsChanged(std::function<void()> fn) {
  if (toolkit::Toolkit* t = toolkit::loaded()) t->onMonitorsChanged(std::move(fn));
}

// Without a toolkit fn is neither delayed nor run at once, but discarded.
void dispatchAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  if (toolkit::Toolkit* t = toolkit::loaded()) t->dispatchAfter(delay, std::move(fn));
}

void showWarningBox(std::string_view caption, std::string_view text) {
  if (toolkit::Toolkit* t = toolkit::loaded()) t->showWarningBox(caption, text);
}

}  // namespace screen

namespace hotkey {

// The result has one state for each key in both cases here without a toolkit: three keys give
// three Unavailable, and an empty list gives an empty result. In that case pressed is dropped and
// never called.
std::vector<State> grab(const std::vector<Hotkey>& keys, std::function<void(std::size_t)> pressed) {
  if (toolkit::Toolkit* t = toolkit::loaded()) return t->grabHotkeys(keys, std::move(pressed));
  return std::vector<State>(keys.size(), State::Unavailable);
}

}  // namespace hotkey

namespace window {

// A null handle is a view without a native window (no toolkit, or already closed).
void makeOverlay(WebView::Handle window, int x, int y) {
  if (toolkit::Toolkit* t = toolkit::loaded(); t != nullptr && window != nullptr) t->makeOverlay(window, x, y);
}

void setTakesInput(WebView::Handle window, bool takesInput) {
  if (toolkit::Toolkit* t = toolkit::loaded(); t != nullptr && window != nullptr) t->setTakesInput(window, takesInput);
}

void setVeil(WebView::Handle window, unsigned char alpha) {
  if (toolkit::Toolkit* t = toolkit::loaded(); t != nullptr && window != nullptr) t->setVeil(window, alpha);
}

void bringToFront(WebView::Handle window, bool focus) {
  if (toolkit::Toolkit* t = toolkit::loaded(); t != nullptr && window != nullptr) t->bringToFront(window, focus);
}

void fitWorkArea(WebView::Handle window) {
  if (toolkit::Toolkit* t = toolkit::loaded(); t != nullptr && window != nullptr) t->fitWorkArea(window);
}

}  // namespace window

}  // namespace kov::platform
