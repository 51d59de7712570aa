// The overlay window on GTK: one main-thread window each, see-through by an RGBA visual and an
// empty input shape; edit mode adds a veil window beneath it. See-through needs a compositing
// manager: while the desktop has none, the windows stay hidden rather than black over the game.
#include "overlay/overlay_window.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <vector>

#include "base/log.hpp"
#include "platform/screen.hpp"
#include "platform/webview.hpp"
#include "platform/webview_window.hpp"

namespace kov::overlay {

namespace {

using platform::WebView;

// Edit mode's dark veil: black at 170/255 behind everything the page paints.
constexpr unsigned char kVeilAlpha = 170;
constexpr auto kPlaceholderTime = std::chrono::milliseconds(120);
// The page starts on nothing: whatever it leaves unpainted stays see-through. The flag tells
// the overlay page that it is in this window, where its black panels are to be see-through.
constexpr std::string_view kClearBackgroundScript =
    "window.kovOverlayWindow=true;"
    "document.documentElement.style.background='transparent';"
    "if(document.body)document.body.style.background='transparent';";
constexpr std::string_view kPlaceholderUrl =
    "data:text/html,<style>html,body{background:transparent;margin:0;padding:0;overflow:hidden;"
    "width:100vw;height:100vh}</style>";

// Open overlay windows and the newest of them, which the edit-mode operations act on. Touched
// on the UI thread only.
std::vector<std::shared_ptr<WebView>>& openWindows() {
  static std::vector<std::shared_ptr<WebView>> windows;
  return windows;
}
WebView* newest = nullptr;
bool editing = false;    // the newest window is in edit mode
bool announced = false;  // the lack of compositing is in the log since it last ran
bool hiddenByDriver = false;  // his key hid the windows

bool composited() { return platform::screen::compositing() != platform::screen::Compositing::Off; }
// Whether the windows are to be seen now.
bool shown() { return !hiddenByDriver && composited(); }

void announceHidden() {
  if (announced) return;
  announced = true;
  log::line("overlay: no compositing manager: the overlay window stays hidden until one runs, as it would cover "
            "the game with black (" + std::string(kNoCompositingAdvice) + ")");
}

// The native state of a shown window: edit mode for the newest while editing, else normal mode.
void applyMode(WebView& view) {
  WebView::Handle window = view.window();
  const bool edit = &view == newest && editing;
  platform::window::setVeil(window, edit ? kVeilAlpha : 0);
  platform::window::setTakesInput(window, edit);
  platform::window::bringToFront(window, edit);
}

void hideAll() {
  for (auto& view : openWindows()) {
    platform::window::setVeil(view->window(), 0);
    view->setVisible(false);
  }
}

// Each window over the overlay's monitor, in the mode it is in.
void placeAll(bool show) {
  const platform::screen::Area screen = overlayArea();
  for (auto& view : openWindows()) {
    if (show) view->setVisible(true);
    view->setSize(screen.width, screen.height, platform::SizeHint::Fixed);
    platform::window::makeOverlay(view->window(), screen.x, screen.y);
    if (show) applyMode(*view);
  }
}

void onCompositingChanged(bool on) {
  auto& windows = openWindows();
  if (windows.empty()) {
    if (on) announced = false;
    return;
  }
  if (!on) {
    hideAll();
    announceHidden();
    return;
  }
  if (announced) log::line("overlay: compositing is back: the overlay window shows again");
  announced = false;
  if (!hiddenByDriver) placeAll(true);
}

void onMonitorsChanged() {
  if (!openWindows().empty()) placeAll(shown());
}

void closed(WebView* view) {
  log::line("overlay: driver overlay window closed");
  // Only the newest window's closing empties the slot: an older one closing must not leave the
  // newest unreachable for edit mode.
  if (newest == view) {
    newest = nullptr;
    editing = false;
  }
  // Released after the platform's close handling has returned.
  WebView::dispatch([view] {
    auto& windows = openWindows();
    windows.erase(std::remove_if(windows.begin(), windows.end(), [view](auto& w) { return w.get() == view; }),
                  windows.end());
  });
}

}  // namespace

void launchOverlayWindow(const std::string& targetURL) {
  static const bool watching = [] {
    platform::screen::onCompositingChanged(onCompositingChanged);
    platform::screen::onMonitorsChanged(onMonitorsChanged);
    return true;
  }();
  (void)watching;
  rememberOverlayUrl(targetURL);
  // Opening one shows them all again.
  if (hiddenByDriver) {
    hiddenByDriver = false;
    if (composited()) placeAll(true);
  }
  // The monitor need not start at the desktop's origin: the window covers it where it is.
  const platform::screen::Area screen = overlayArea();
  log::line("overlay: screen " + std::to_string(screen.width) + "x" + std::to_string(screen.height));

  auto view = std::make_shared<WebView>(platform::WindowOptions{.transparent = true});
  view->setTitle("KOV Driver Overlay");
  view->setSize(screen.width, screen.height, platform::SizeHint::Fixed);
  WebView::Handle window = view->window();
  platform::window::makeOverlay(window, screen.x, screen.y);
  platform::window::setTakesInput(window, false);
  view->init(kClearBackgroundScript);
  view->onClosed([raw = view.get()] { closed(raw); });
  view->onProcessEnded(
      [](const std::string& cause) { log::line("overlay: the overlay page's web process " + cause + ": reloading it"); });
  if (!composited()) {
    view->setVisible(false);
    announceHidden();
  }
  view->navigate(kPlaceholderUrl);

  newest = view.get();
  editing = false;
  std::weak_ptr<WebView> weak = view;
  openWindows().push_back(std::move(view));
  platform::screen::dispatchAfter(kPlaceholderTime, [weak, targetURL] {
    if (auto v = weak.lock()) v->navigate(targetURL);
  });
}

// The pointer is never confined nor hidden on this platform, so edit mode has nothing to
// release there: the whole window simply starts taking input.
void focusOverlayForEdit() {
  if (newest == nullptr || hiddenByDriver) return;
  editing = true;
  if (shown()) applyMode(*newest);
}

// Focus is not handed back: the driver clicks into the game to return to it.
void unfocusOverlayEditMode() {
  if (newest == nullptr) return;
  editing = false;
  if (shown()) applyMode(*newest);
}

bool overlayEditing() { return newest != nullptr && editing; }
bool overlayWindowOpen() { return newest != nullptr; }

bool overlayHidden() { return hiddenByDriver && !openWindows().empty(); }

Visibility toggleOverlayVisible(const std::string& fallbackURL) {
  if (openWindows().empty()) {
    const std::string url = lastOverlayUrl();
    launchOverlayWindow(url.empty() ? fallbackURL : url);
    return Visibility::Opened;
  }
  hiddenByDriver = !hiddenByDriver;
  log::line(hiddenByDriver ? "overlay: hidden by the driver's key" : "overlay: shown by the driver's key");
  if (hiddenByDriver) {
    hideAll();
    return Visibility::Hidden;
  }
  editing = false;  // never back as a veil that takes the mouse
  if (composited()) placeAll(true);
  return Visibility::Shown;
}

void showInOverlayWindow(const std::string& url) {
  if (newest == nullptr) {
    launchOverlayWindow(url);
    return;
  }
  editing = false;
  if (hiddenByDriver) {
    hiddenByDriver = false;
    if (composited()) placeAll(true);
  } else if (shown()) {
    applyMode(*newest);
  }
  newest->navigate(url);
}

void setOverlayMonitor(platform::screen::MonitorChoice choice) {
  chooseOverlayMonitor(std::move(choice));
  if (!openWindows().empty()) placeAll(shown());
}

}  // namespace kov::overlay
