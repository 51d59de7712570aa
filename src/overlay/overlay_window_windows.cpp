// The overlay window on Windows: a layered web-view window whose black is its colour key, each
// on a thread of its own with its own message loop.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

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

void runOverlayWindow(const std::string& targetURL) {
  layered::WindowCalls& calls = layered::systemCalls();
  const layered::ScreenSize screen = layered::primaryScreen(calls);
  log::line("overlay: screen " + std::to_string(screen.width) + "x" + std::to_string(screen.height));

  {
    WebView view(platform::WindowOptions{.transparent = true});
    view.setTitle("KOV Driver Overlay");
    view.setSize(screen.width, screen.height, platform::SizeHint::Fixed);
    void* hwnd = view.window();
    if (hwnd == nullptr) return;  // the web view could not be created; it has said why
    overlayHWND = hwnd;
    layered::makeBlackKeyed(calls, hwnd);
    view.init(kBlackBackgroundScript);
    view.navigate(kPlaceholderUrl);
    // Once the loop runs: no frame, topmost, exactly over the primary screen.
    view.post([&calls, hwnd, screen] { layered::coverScreen(calls, hwnd, screen); });
    std::thread delayed([&view, targetURL] {
      std::this_thread::sleep_for(kPlaceholderTime);
      view.post([&view, targetURL] { view.navigate(targetURL); });
    });

    WebView::run();  // until the window is closed
    log::line("overlay: driver overlay window closed");
    // Only this window's closing empties the slot: a newer window stays reachable for edit mode.
    overlayHWND.compare_exchange_strong(hwnd, nullptr);
    delayed.join();  // it may still post to the view: the view outlives it
  }
}

}  // namespace

void launchOverlayWindow(const std::string& targetURL) {
  std::thread(runOverlayWindow, targetURL).detach();
}

void focusOverlayForEdit() {
  if (void* hwnd = overlayHWND.load()) layered::enterEditMode(layered::systemCalls(), hwnd);
}

void unfocusOverlayEditMode() {
  if (void* hwnd = overlayHWND.load()) layered::leaveEditMode(layered::systemCalls(), hwnd);
}

}  // namespace kov::overlay
