#pragma once
// A private X server for tests of native windows: Xvfb on a free display number, with an
// optional compositor (needed wherever transparency is looked at), and X tools run against it.
#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/webview.hpp"
#include "support/process.hpp"

namespace kov::test {

// Runs a shell command against an X display (":N") and returns its standard output.
std::string runOnDisplay(const std::string& display, const std::string& command);
// The id of the first visible window on the display whose title is exactly `title`, 0 when none.
unsigned long findWindowOn(const std::string& display, const std::string& title);

// The compositing managers that transparency is seen through: none, or one of two that draw
// differently.
enum class Compositor { Off, Xcompmgr, Picom };

class Xvfb {
 public:
  // Starts the server and its compositor; throws when either does not come up.
  explicit Xvfb(Compositor compositor = Compositor::Off, int width = 1280, int height = 720);
  ~Xvfb();

  const std::string& display() const { return display_; }     // ":N"
  // Starts a compositing manager (none runs yet) or stops the one that runs, as a desktop does
  // mid-session; both return once the X server knows (the manager's selection is taken or free).
  void startCompositor(Compositor compositor);
  void stopCompositor();
  std::string environment() const { return "DISPLAY=" + display_; }
  // What a program showing web views here needs: the display.
  std::vector<std::string> clientEnvironment() const { return {environment()}; }
  // Makes this process's own window toolkit draw here, its web views keeping their storage in
  // `dataDirectory`; false when the display cannot be opened. Once per process: the toolkit
  // keeps the first display it opens.
  bool openInThisProcess(const std::filesystem::path& dataDirectory) const;
  // Runs a shell command against this display and returns its standard output.
  std::string run(const std::string& command) const;
  // The id of the first window whose title is exactly `title`, 0 when there is none yet.
  unsigned long findWindow(const std::string& title) const;
  // The colour of one pixel of the whole screen as "r,g,b" (0 to 255).
  std::string pixel(int x, int y) const;

  struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
  };
  // A rectangle of the whole screen as raw bytes, three (r, g, b) per pixel, row by row; empty
  // when it cannot be read.
  std::string pixels(const Rect& area) const;
  // Where the window is on the screen and its size.
  Rect geometry(unsigned long window) const;
  // The rectangles of the window's input shape (its own coordinates); empty when it takes no input.
  std::vector<Rect> inputShape(unsigned long window) const;
  // The top-level window (a child of the root) drawn above all others, and the one with focus.
  unsigned long topmost() const;
  unsigned long focused() const;
  // Asks the window's owner to close it, as a window manager's close button does.
  void close(unsigned long window) const;

 private:
  TempDir dir_;
  std::string display_;
  std::unique_ptr<Process> server_;
  std::unique_ptr<Process> compositor_;
  std::string compositorName_;
};

// Another client of an X display holding one key, with exactly the given modifiers, on the root
// window, as a program with a global key of its own does, until released or destroyed.
class KeyHolder {
 public:
  // `key` is a keysym name ("F9"); `modifiers` an X modifier mask (ControlMask 4, ShiftMask 1).
  // Throws when the display cannot be opened or the key is held already.
  KeyHolder(const std::string& display, const std::string& key, unsigned modifiers);
  ~KeyHolder();
  KeyHolder(const KeyHolder&) = delete;
  KeyHolder& operator=(const KeyHolder&) = delete;
  void release();

 private:
  void* display_ = nullptr;
  int keycode_ = 0;
  unsigned modifiers_ = 0;
};

// Runs this process's UI loop until `condition` holds (checked from another thread) or 20 s pass.
template <class F>
bool runUntil(F condition) {
  std::atomic<bool> held{false};
  std::thread checker([&] {
    held = eventually(condition, std::chrono::seconds(20));
    platform::WebView::terminate();
  });
  platform::WebView::run();
  checker.join();
  return held;
}

}  // namespace kov::test
