// The overlay window on Windows: a layered web-view window whose black is its colour key, each
// on a thread of its own with its own message loop.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "overlay/overlay_window.hpp"
#include "platform/layered_window.hpp"
#include "platform/webview.hpp"

namespace kov::overlay {

namespace {

using platform::WebView;
namespace layered = platform::layered;

constexpr auto kPlaceholderTime = std::chrono::milliseconds(120);
// Any page shown in the window starts on black, which the colour key makes see-through.
constexpr std::string_view kBlackBackgroundScript =
    "document.documentElement.style.background='#000000';document.body.style.background='#000000';";
// Black and without scroll bars, so nothing light flashes while the real page loads.
constexpr std::string_view kPlaceholderUrl =
    "data:text/html,<style>html,body{background:#000;margin:0;padding:0;overflow:hidden;width:100vw;"
    "height:100vh}</style>";

// The newest overlay window's native handle, 0 when none is open. The edit-mode operations call
// the window procedures with it directly, from whichever thread they run on.
std::atomic<void*> overlayHWND{nullptr};
std::atomic<bool> editing{false};  // the newest window is in edit mode

// Every open overlay window, for the driver's show and hide key and for moving them to another
// monitor. The window procedures are called with the handles from any thread, as the edit-mode
// operations do.
std::mutex windowsMutex;
std::vector<void*> openWindows;  // guarded by windowsMutex, as the flag and the views
bool hiddenByDriver = false;
// The newest window's view, for showing another page in it; null when none is open. Posted to
// only under the lock, which its thread takes before the view goes.
WebView* newestView = nullptr;

void coverOverlayArea(layered::WindowCalls& calls, void* hwnd) {
  const platform::screen::Area area = overlayArea();
  layered::coverArea(calls, hwnd, area.x, area.y, area.width, area.height);
}

// A copy: a window of another thread is moved by a message its thread handles, which must not
// wait for the lock that this one holds.
std::vector<void*> windowsNow() {
  std::lock_guard lock(windowsMutex);
  return openWindows;
}

void placeAll() {
  for (void* hwnd : windowsNow()) coverOverlayArea(layered::systemCalls(), hwnd);
}

void runOverlayWindow(const std::string& targetURL) {
  layered::WindowCalls& calls = layered::systemCalls();
  const platform::screen::Area area = overlayArea();
  const layered::ScreenSize screen{area.width, area.height};
  log::line("overlay: screen " + std::to_string(screen.width) + "x" + std::to_string(screen.height));

  {
    WebView view(platform::WindowOptions{.transparent = true});
    view.setTitle("KOV Driver Overlay");
    view.setSize(screen.width, screen.height, platform::SizeHint::Fixed);
    void* hwnd = view.window();
    if (hwnd == nullptr) return;  // the web view could not be created; it has said why
    overlayHWND = hwnd;
    editing = false;
    layered::makeBlackKeyed(calls, hwnd);
    view.init(kBlackBackgroundScript);
    view.navigate(kPlaceholderUrl);
    // Once the loop runs: no frame, topmost, exactly over the overlay's monitor.
    view.post([&calls, &view, hwnd, area] {
      layered::coverArea(calls, hwnd, area.x, area.y, area.width, area.height);
      std::vector<void*> hidden;
      {
        std::lock_guard lock(windowsMutex);
        if (hiddenByDriver) hidden = openWindows;
        hiddenByDriver = false;
        openWindows.push_back(hwnd);
        newestView = &view;
      }
      // Opening one shows them all again.
      for (void* w : hidden) layered::setShown(calls, w, true);
    });
    std::thread delayed([&view, targetURL] {
      std::this_thread::sleep_for(kPlaceholderTime);
      view.post([&view, targetURL] { view.navigate(targetURL); });
    });

    WebView::run();  // until the window is closed
    log::line("overlay: driver overlay window closed");
    // Only this window's closing empties the slot: a newer window stays reachable for edit mode.
    if (overlayHWND.compare_exchange_strong(hwnd, nullptr)) editing = false;
    {
      std::lock_guard lock(windowsMutex);
      std::erase(openWindows, hwnd);
      if (newestView == &view) newestView = nullptr;
    }
    delayed.join();  // it may still post to the view: the view outlives it
  }
}

}  // namespace

void launchOverlayWindow(const std::string& targetURL) {
  // Each window hears of a monitor change on its own thread: all are moved, whichever heard.
  static const bool watching = [] {
    platform::screen::onMonitorsChanged(placeAll);
    return true;
  }();
  (void)watching;
  rememberOverlayUrl(targetURL);
  std::thread(runOverlayWindow, targetURL).detach();
}

bool overlayHidden() {
  std::lock_guard lock(windowsMutex);
  return hiddenByDriver && !openWindows.empty();
}

void focusOverlayForEdit() {
  // A hidden window would free the game's cursor and take its keyboard, unseen.
  if (overlayHidden()) return;
  if (void* hwnd = overlayHWND.load()) {
    editing = true;
    layered::enterEditMode(layered::systemCalls(), hwnd);
  }
}

void unfocusOverlayEditMode() {
  if (void* hwnd = overlayHWND.load()) {
    editing = false;
    layered::leaveEditMode(layered::systemCalls(), hwnd);
  }
}

bool overlayEditing() { return overlayHWND.load() != nullptr && editing.load(); }
bool overlayWindowOpen() { return overlayHWND.load() != nullptr; }

Visibility toggleOverlayVisible(const std::string& fallbackURL) {
  std::vector<void*> windows;
  bool hide = false;
  {
    std::lock_guard lock(windowsMutex);
    windows = openWindows;
    if (!windows.empty()) hide = hiddenByDriver = !hiddenByDriver;
  }
  if (windows.empty()) {
    const std::string url = lastOverlayUrl();
    launchOverlayWindow(url.empty() ? fallbackURL : url);
    return Visibility::Opened;
  }
  log::line(hide ? "overlay: hidden by the driver's key" : "overlay: shown by the driver's key");
  // Never back as a veil that takes the mouse: normal mode before it shows.
  if (!hide && editing.load()) unfocusOverlayEditMode();
  for (void* hwnd : windows) layered::setShown(layered::systemCalls(), hwnd, !hide);
  return hide ? Visibility::Hidden : Visibility::Shown;
}

void showInOverlayWindow(const std::string& url) {
  bool open = false;
  std::vector<void*> hidden;
  {
    std::lock_guard lock(windowsMutex);
    if (newestView != nullptr) {
      open = true;
      newestView->post([view = newestView, url] { view->navigate(url); });
      if (hiddenByDriver) hidden = openWindows;
      hiddenByDriver = false;
    }
  }
  if (!open) return launchOverlayWindow(url);
  if (editing.load()) unfocusOverlayEditMode();
  for (void* hwnd : hidden) layered::setShown(layered::systemCalls(), hwnd, true);
}

void setOverlayMonitor(platform::screen::MonitorChoice choice) {
  chooseOverlayMonitor(std::move(choice));
  placeAll();
}

}  // namespace kov::overlay
