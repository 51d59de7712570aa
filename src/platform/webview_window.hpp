#pragma once
// Native state of a web-view window beyond the web view itself: what the overlay needs to sit
// over the whole screen, let input through and come forward for editing. UI thread only.
#include "platform/webview.hpp"

namespace kov::platform::window {

// No title bar or frame, kept above ordinary windows, at (x, y).
void makeOverlay(WebView::Handle window, int x, int y);
// Whether the window takes pointer input: false gives it an empty input shape, so every
// click and movement reaches the window beneath.
void setTakesInput(WebView::Handle window, bool takesInput);
// A black veil at alpha/255 just beneath the window and the same size, passing all input
// through (0 removes it). Raise the window itself afterwards to keep it above the veil.
void setVeil(WebView::Handle window, unsigned char alpha);
// Keeps the window above the others and raises it; with focus, also gives it keyboard focus.
void bringToFront(WebView::Handle window, bool focus);
// Shrinks the window to the work area of the monitor it is on (the screen less the task bar
// and docks) and moves it inside, where it is larger or stands partly outside.
void fitWorkArea(WebView::Handle window);

}  // namespace kov::platform::window
