#include "support/xvfb.hpp"

// Before Xlib, whose macros (None) clash with our names.
#include "platform/screen.hpp"
#include "platform/toolkit.hpp"

// The leak checker cannot trace a process that has run the web engine inside it (the engine's
// address-space reservations crash its tracer at exit), and what the toolkit keeps until exit is
// not ours to free. A test program that loaded the toolkit therefore skips the exit-time check;
// the application itself, in its own process, is unaffected.
extern "C" int __lsan_is_turned_off() { return kov::platform::toolkit::loaded() != nullptr ? 1 : 0; }

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace kov::test {

Xvfb::Xvfb(Compositor compositor, int width, int height) {
  // -displayfd lets the server pick a free display number and tell us which one.
  const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -noreset: what a test sets up on the server (monitors) stays when its last client leaves.
  server_ = std::make_unique<Process>("/usr/bin/Xvfb",
                                      std::vector<std::string>{"-displayfd", "1", "-screen", "0", screen, "-nolisten",
                                                               "tcp", "+extension", "Composite", "-noreset"},
                                      dir_.path());
  std::string number;
  eventually([&] {
    number = server_->stdoutText();
    return number.find('\n') != std::string::npos || !server_->running();
  });
  if (number.find('\n') == std::string::npos) throw std::runtime_error("Xvfb did not start: " + server_->stderrText());
  display_ = ":" + number.substr(0, number.find('\n'));
  // Clients are started only once the server answers one.
  if (!eventually([&] { return run("xdpyinfo >/dev/null 2>&1 && echo ready") == "ready\n"; }))
    throw std::runtime_error("Xvfb does not answer on " + display_ + ": " + server_->stderrText());
  startCompositor(compositor);
}

void Xvfb::startCompositor(Compositor compositor) {
  if (compositor == Compositor::Off) return;
  // picom without a configuration of its own: no shadows, no fading, drawn without OpenGL.
  const std::string name = compositor == Compositor::Picom ? "picom" : "xcompmgr";
  compositorName_ = name;
  std::vector<std::string> args;
  if (compositor == Compositor::Picom) args = {"--config", "/dev/null", "--backend", "xrender"};
  compositor_ = std::make_unique<Process>("/usr/bin/" + name, args, dir_.path(), std::vector<std::string>{environment()});
  // Both name the window that holds their composite-manager selection after themselves.
  if (!eventually([&] { return run("xwininfo -root -tree").find("\"" + name + "\"") != std::string::npos; }))
    throw std::runtime_error(name + " did not start: " + compositor_->stderrText());
}

void Xvfb::stopCompositor() {
  compositor_.reset();  // killed: the X server frees its selection with its connection
  if (!eventually([&] { return run("xwininfo -root -tree").find("\"" + compositorName_ + "\"") == std::string::npos; }))
    throw std::runtime_error("the compositor's window outlived it on " + display_);
}

Xvfb::~Xvfb() {
  compositor_.reset();
  server_.reset();
}

bool Xvfb::openInThisProcess(const std::filesystem::path& dataDirectory) const {
  // The web engine's helper processes inherit the display from here.
  for (const std::string& setting : clientEnvironment()) {
    const auto eq = setting.find('=');
    ::setenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str(), 1);
  }
  if (!platform::screen::openDisplay()) return false;
  platform::setDataDirectory(dataDirectory.string());
  return true;
}

std::string Xvfb::run(const std::string& command) const { return runOnDisplay(display_, command); }

unsigned long Xvfb::findWindow(const std::string& title) const { return findWindowOn(display_, title); }

std::string runOnDisplay(const std::string& display, const std::string& command) {
  const std::string line = "DISPLAY=" + display + " " + command;
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

unsigned long findWindowOn(const std::string& display, const std::string& title) {
  std::istringstream ids(runOnDisplay(display, "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null"));
  unsigned long id = 0;
  ids >> id;
  return id;
}

std::string Xvfb::pixel(int x, int y) const {
  std::string out = run("import -silent -window root -crop 1x1+" + std::to_string(x) + "+" + std::to_string(y) +
                        " -depth 8 txt:- 2>/dev/null | tail -1");
  // "0,0: (255,0,0)  #FF0000  red" → "255,0,0"
  auto open = out.find('(');
  auto close = out.find(')', open);
  if (open == std::string::npos || close == std::string::npos) return "";
  std::string rgb = out.substr(open + 1, close - open - 1);
  std::string clean;
  for (char c : rgb)
    if (c != ' ') clean += c;
  return clean;
}

std::string Xvfb::pixels(const Rect& area) const {
  std::string out = run("import -silent -window root -crop " + std::to_string(area.width) + "x" +
                        std::to_string(area.height) + "+" + std::to_string(area.x) + "+" + std::to_string(area.y) +
                        " -depth 8 rgb:- 2>/dev/null");
  if (out.size() != static_cast<std::size_t>(area.width) * area.height * 3) return {};
  return out;
}

namespace {

// A short-lived connection per query keeps the fixture free of shared X state.
struct Connection {
  explicit Connection(const std::string& display) : dpy(XOpenDisplay(display.c_str())) {
    if (dpy == nullptr) throw std::runtime_error("cannot open display " + display);
  }
  ~Connection() { XCloseDisplay(dpy); }
  Display* dpy;
};

}  // namespace

Xvfb::Rect Xvfb::geometry(unsigned long window) const {
  Connection c(display_);
  XWindowAttributes a{};
  if (!XGetWindowAttributes(c.dpy, window, &a)) return {};
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(c.dpy, window, DefaultRootWindow(c.dpy), 0, 0, &x, &y, &child);
  return {x, y, a.width, a.height};
}

std::vector<Xvfb::Rect> Xvfb::inputShape(unsigned long window) const {
  Connection c(display_);
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(c.dpy, window, ShapeInput, &count, &ordering);
  std::vector<Rect> out;
  for (int i = 0; i < count; ++i) out.push_back({rects[i].x, rects[i].y, rects[i].width, rects[i].height});
  if (rects != nullptr) XFree(rects);
  return out;
}

unsigned long Xvfb::topmost() const {
  Connection c(display_);
  Window root, parent, *children = nullptr;
  unsigned int n = 0;
  unsigned long top = 0;
  if (XQueryTree(c.dpy, DefaultRootWindow(c.dpy), &root, &parent, &children, &n)) {
    for (unsigned int i = 0; i < n; ++i) {  // bottom to top
      XWindowAttributes a{};
      // The compositor's own 1x1 selection window is no one's idea of a window on top.
      if (XGetWindowAttributes(c.dpy, children[i], &a) && a.map_state == IsViewable && a.width > 1) top = children[i];
    }
    XFree(children);
  }
  return top;
}

unsigned long Xvfb::focused() const {
  Connection c(display_);
  Window w = 0;
  int revert = 0;
  XGetInputFocus(c.dpy, &w, &revert);
  return w;
}

void Xvfb::close(unsigned long window) const {
  Connection c(display_);
  XEvent e{};
  e.xclient.type = ClientMessage;
  e.xclient.window = window;
  e.xclient.message_type = XInternAtom(c.dpy, "WM_PROTOCOLS", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = static_cast<long>(XInternAtom(c.dpy, "WM_DELETE_WINDOW", False));
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(c.dpy, window, False, NoEventMask, &e);
  XFlush(c.dpy);
}

namespace {

int grabFailure = 0;
int noteGrabFailure(Display*, XErrorEvent* e) {
  grabFailure = e->error_code;
  return 0;
}

}  // namespace

KeyHolder::KeyHolder(const std::string& display, const std::string& key, unsigned modifiers) : modifiers_(modifiers) {
  Display* dpy = XOpenDisplay(display.c_str());
  if (dpy == nullptr) throw std::runtime_error("cannot open display " + display);
  display_ = dpy;
  keycode_ = XKeysymToKeycode(dpy, XStringToKeysym(key.c_str()));
  grabFailure = 0;
  XErrorHandler previous = XSetErrorHandler(noteGrabFailure);
  XGrabKey(dpy, keycode_, modifiers_, DefaultRootWindow(dpy), False, GrabModeAsync, GrabModeAsync);
  XSync(dpy, False);
  XSetErrorHandler(previous);
  if (keycode_ == 0 || grabFailure != 0) {
    XCloseDisplay(dpy);
    throw std::runtime_error("cannot hold " + key + " on " + display);
  }
}

void KeyHolder::release() {
  if (display_ == nullptr) return;
  auto* dpy = static_cast<Display*>(display_);
  XUngrabKey(dpy, keycode_, modifiers_, DefaultRootWindow(dpy));
  XCloseDisplay(dpy);
  display_ = nullptr;
}

KeyHolder::~KeyHolder() { release(); }

}  // namespace kov::test
