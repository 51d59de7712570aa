#pragma once
// The overlay window: a transparent web view over the whole primary screen, kept above the
// other windows. Normal mode lets every input through to the window beneath and shows only
// what the page paints; edit mode dims the screen, takes all input and comes to the front.
// Several may be open; the edit-mode operations act on the newest. Called on the UI thread. On
// Windows each overlay window lives on a thread of its own, with its own message loop.
#include <string>
#include <string_view>

#include "platform/screen.hpp"

namespace kov::overlay {

// Opens one overlay window showing `targetURL` after a short blank start; returns at once.
void launchOverlayWindow(const std::string& targetURL);
// Edit mode for the newest overlay window; nothing when none is open or the driver's key hid
// them (an invisible window must not take the mouse and the keyboard from the game).
void focusOverlayForEdit();
// Back to normal mode; nothing when none is open.
void unfocusOverlayEditMode();
// Whether the newest overlay window is in edit mode; false when none is open.
bool overlayEditing();
// Whether an overlay window is open.
bool overlayWindowOpen();

// Whether the driver's key has hidden the open overlay windows.
bool overlayHidden();

// What the driver's show key did.
enum class Visibility { Opened, Hidden, Shown };
// Shows or hides every open overlay window (the driver's key for it). With none open it opens
// one on the overlay page opened last, or `fallbackURL` when none was. Shown again, the windows
// are in normal mode: the caller tells the pages to leave edit mode.
Visibility toggleOverlayVisible(const std::string& fallbackURL);

// Shows `url` in the newest overlay window, in normal mode and shown again if the driver's key
// hid it, or opens an overlay window on it when none is open. Never adds a second window.
void showInOverlayWindow(const std::string& url);

// The monitor the overlay windows cover, the open ones at once: the chosen one while it is
// connected, else the primary (said in the log).
void setOverlayMonitor(platform::screen::MonitorChoice choice);
// The area that monitor has now. Any thread.
platform::screen::Area overlayArea();
// Only records the choice, for overlayArea; setOverlayMonitor also moves the open windows.
void chooseOverlayMonitor(platform::screen::MonitorChoice choice);
// The overlay page's address launchOverlayWindow opened last (other pages, such as the overlay
// check's, are not kept); empty before the first. Any thread.
std::string lastOverlayUrl();
void rememberOverlayUrl(const std::string& url);
// Whether `url` is the overlay page itself: its path is /overlay/, whatever its query holds.
bool isOverlayPage(std::string_view url);

// What the driver does when his desktop does not composite windows: without it the overlay
// window would cover the game with black, so it stays hidden until compositing is back (Linux;
// Windows always composites).
inline constexpr std::string_view kNoCompositingAdvice =
    "KDE: turn off \"Allow applications to block compositing\" (System Settings, Display and Monitor, "
    "Compositor); other window managers: run a compositor such as picom";

// "http://localhost:<port>/overlay/"
std::string defaultOverlayUrl(unsigned short port);
// Whether `url` is an http address on the local server's own origin (localhost, 127.0.0.1 or
// [::1] on `port`), the only addresses an overlay window opens.
bool isOwnOrigin(std::string_view url, unsigned short port);

}  // namespace kov::overlay
