// The Windows window toolkit: web views of the webview library (libwebview.dll, over WebView2),
// the primary screen, the warning box and the overlay window's native state.
#include <windows.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/win32.hpp"
#include "platform/layered_window.hpp"
#include "platform/monitor_calls.hpp"
#include "platform/toolkit.hpp"
#include "platform/webview2.hpp"
#include "platform/webview_library.hpp"
#include "platform/system_procedure.hpp"
#include "platform/system_info.hpp"

namespace kov::platform {

namespace {

using namespace webview_c;

const Library* lib = nullptr;                // set once the toolkit has loaded
std::atomic<DWORD> uiThread{0};              // the thread that opened the display

// What the driver can install when the toolkit cannot be loaded.
enum class Missing { Nothing, Library, VisualCppRuntime, WebView2Runtime, RightLibrary };
std::atomic<Missing> missing{Missing::Nothing};

// Work handed to a view's thread. Work for a view that has closed is dropped.
struct Posted {
  std::shared_ptr<std::atomic<bool>> open;  // null: run whatever happened to the window
  std::function<void()> fn;
};
void runPosted(webview_t, void* arg) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(arg));
  if (posted->open == nullptr || posted->open->load()) posted->fn();
}
void postTo(webview_t w, std::shared_ptr<std::atomic<bool>> open, std::function<void()> fn) {
  lib->dispatch(w, runPosted, new Posted{std::move(open), std::move(fn)});
}

class WindowsView;
// The views created on the calling thread, oldest first: run() runs the loop through one of them.
thread_local std::vector<WindowsView*> threadViews;

// The window procedure put in front of the library's, to learn when a window is destroyed.
constexpr wchar_t kViewProperty[] = L"kov.view";
constexpr wchar_t kPreviousProcProperty[] = L"kov.previous-proc";
constexpr int kGwlpWndProc = -4;  // GWLP_WNDPROC
LRESULT CALLBACK viewWindowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp);

// The global keys are registered with the UI thread's first window, which lives as long as the
// process; WM_HOTKEY's id is the key's index plus one. UI thread only.
std::function<void(std::size_t)> hotkeyPressed;
// Told of WM_DISPLAYCHANGE, which every top-level window hears; each on its window's thread.
std::mutex monitorListenersMutex;
std::vector<std::function<void()>> monitorListeners;
void monitorsChanged() {
  std::vector<std::function<void()>> listeners;
  {
    std::lock_guard lock(monitorListenersMutex);
    listeners = monitorListeners;
  }
  for (auto& fn : listeners) fn();
}

class WindowsView final : public toolkit::View {
 public:
  explicit WindowsView(webview_t w) : w_(w), thread_(GetCurrentThreadId()) {
    hwnd_ = static_cast<HWND>(lib->get_window(w_));
    if (hwnd_ != nullptr) {
      auto& calls = layered::systemCalls();
      SetPropW(hwnd_, kViewProperty, this);
      SetPropW(hwnd_, kPreviousProcProperty, reinterpret_cast<HANDLE>(calls.getWindowLongPtr(hwnd_, kGwlpWndProc)));
      calls.setWindowLongPtr(hwnd_, kGwlpWndProc, reinterpret_cast<std::intptr_t>(&viewWindowProc));
    }
    // Left to WebView2, a new window would be a pop-up browser window of its own.
    void* controller = lib->get_native_handle(w_, WEBVIEW_NATIVE_HANDLE_KIND_BROWSER_CONTROLLER);
    if (!webview2::onNewWindow(controller, [target = newWindow_](std::string url) {
          if (*target) (*target)(url);
        }))
      log::line("web view: new windows cannot be sent to the browser: the view gives no access to them");
    threadViews.push_back(this);
  }

  ~WindowsView() override {
    *open_ = false;
    *newWindow_ = nullptr;
    std::erase(threadViews, this);
    if (hwnd_ != nullptr) RemovePropW(hwnd_, kViewProperty);  // the library puts its own procedure back
    lib->destroy(w_);
  }

  WindowsView(const WindowsView&) = delete;
  WindowsView& operator=(const WindowsView&) = delete;

  webview_t handle() const { return w_; }
  DWORD thread() const { return thread_; }

  void setTitle(std::string_view title) override {
    if (hwnd_ != nullptr) lib->set_title(w_, std::string(title).c_str());
  }

  void setVisible(bool visible) override {
    if (hwnd_ != nullptr) ShowWindow(hwnd_, visible ? SW_SHOWNA : SW_HIDE);
  }

  void setSize(int width, int height, SizeHint hint) override {
    if (hwnd_ != nullptr)
      lib->set_size(w_, width, height, hint == SizeHint::Fixed ? WEBVIEW_HINT_FIXED : WEBVIEW_HINT_NONE);
  }

  WebView::Handle window() const override { return hwnd_; }

  void init(std::string_view js) override {
    if (hwnd_ != nullptr) lib->init(w_, std::string(js).c_str());
  }

  void navigate(std::string_view url) override {
    if (hwnd_ != nullptr) lib->navigate(w_, std::string(url).c_str());
  }

  // The document has no address of its own here, so its relative addresses get a base.
  void setHtml(std::string_view html, std::string_view baseUrl) override {
    if (hwnd_ != nullptr) lib->set_html(w_, withBaseUrl(html, baseUrl).c_str());
  }

  void bind(std::string_view name, WebView::Binding binding) override {
    const std::string key(name);
    auto& slot = bindings_[key];
    if (slot != nullptr) lib->unbind(w_, key.c_str());  // a new binding replaces the old
    slot = std::make_unique<Bound>(Bound{this, std::move(binding)});
    lib->bind(w_, key.c_str(), onCall, slot.get());
  }

  void eval(std::string_view js) override {
    if (hwnd_ != nullptr) lib->eval(w_, std::string(js).c_str());
  }

  void onClosed(std::function<void()> fn) override { closed_ = std::move(fn); }

  void onNewWindow(std::function<void(std::string)> fn) override { *newWindow_ = std::move(fn); }

  void post(std::function<void()> fn) override { postTo(w_, open_, std::move(fn)); }

  // From the window procedure, once the library has handled the window's destruction.
  void windowDestroyed() {
    hwnd_ = nullptr;
    *open_ = false;
    // The library ends a loop only when the process's last window closes: a window on a thread
    // of its own ends its thread's loop itself. (Called on that thread, inside its loop.)
    if (thread_ != uiThread.load()) lib->terminate(w_);
    if (auto closedFn = std::move(closed_)) closedFn();
  }

 private:
  struct Bound {
    WindowsView* view;
    WebView::Binding binding;
  };

  // The page called a bound function: its arguments arrive as a JSON array.
  static void onCall(const char* id, const char* req, void* arg) {
    auto* bound = static_cast<Bound*>(arg);
    WindowsView* self = bound->view;
    Result<std::string> reply = bound->binding(req != nullptr ? req : "[]");
    if (self->hwnd_ == nullptr) return;  // the binding closed the window
    // A rejection carries the error's text as a JSON string.
    if (reply.ok()) {
      self->answer(id, 0, *reply);
    } else {
      self->answer(id, 1, jsString(reply.error().text));
    }
  }

  void answer(const char* id, int status, const std::string& json) { lib->return_(w_, id, status, json.c_str()); }

  webview_t w_;
  DWORD thread_;
  HWND hwnd_ = nullptr;  // null once the window has been destroyed
  std::map<std::string, std::unique_ptr<Bound>, std::less<>> bindings_;
  std::function<void()> closed_;
  // Shared with the web view's handler, which may outlive this view.
  std::shared_ptr<std::function<void(std::string)>> newWindow_ = std::make_shared<std::function<void(std::string)>>();
  std::shared_ptr<std::atomic<bool>> open_ = std::make_shared<std::atomic<bool>>(true);
};

LRESULT CALLBACK viewWindowProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  auto previous = reinterpret_cast<WNDPROC>(GetPropW(hwnd, kPreviousProcProperty));
  const LRESULT result =
      previous != nullptr ? CallWindowProcW(previous, hwnd, message, wp, lp) : DefWindowProcW(hwnd, message, wp, lp);
  if (message == WM_HOTKEY && wp >= 1 && hotkeyPressed) hotkeyPressed(static_cast<std::size_t>(wp - 1));
  if (message == WM_DISPLAYCHANGE) monitorsChanged();
  if (message == WM_DESTROY) {
    auto* view = static_cast<WindowsView*>(GetPropW(hwnd, kViewProperty));
    RemovePropW(hwnd, kViewProperty);
    RemovePropW(hwnd, kPreviousProcProperty);
    if (view != nullptr) view->windowDestroyed();
  }
  return result;
}

// Texts of the program's own, always UTF-8.
std::wstring wideText(std::string_view text) {
  Result<std::wstring> wide = kov::win32::wide(text);
  return wide.ok() ? *wide : std::wstring();
}

void messageBox(const std::wstring& caption, const std::wstring& text, UINT style) {
  static const auto fn =
      systemProcedure<int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT)>(L"user32.dll", "MessageBoxW");
  if (fn != nullptr) fn(nullptr, text.c_str(), caption.c_str(), style);
}

constexpr UINT kWarningOk = 0x30;  // MB_OK | MB_ICONWARNING

// Within the control window's deadline (app/wire_views.cpp), so that a failure is told as such.
constexpr std::chrono::seconds kCreateRetryFor{10};
constexpr std::chrono::milliseconds kCreateRetryPause{500};

// The views' storage (the pages' local storage, the engine's cache) goes under the data
// directory: WebView2 otherwise puts it beside the program, where a program installed in a
// folder the driver cannot write has no storage and no window. Set once, before the first view.
void useDataDirectory(const std::string& directory) {
  static std::once_flag once;
  std::call_once(once, [&] {
    Result<std::wstring> wide = kov::win32::wide(directory);
    if (!wide.ok() || wide->empty()) return;
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(*wide), ignored);
    SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", wide->c_str());
  });
}

class WindowsToolkit final : public toolkit::Toolkit {
 public:
  std::unique_ptr<toolkit::View> createView(WindowOptions, const std::string& dataDirectory) override {
    useDataDirectory(dataDirectory);
    // Developer tools off, a new top-level window of its own. Right after an update the previous
    // build's browser processes may still hold the storage folder, and creation fails until
    // they are gone: it is tried again for a while.
    const auto until = std::chrono::steady_clock::now() + kCreateRetryFor;
    webview_t w = lib->create(0, nullptr);
    while (w == nullptr && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(kCreateRetryPause);
      w = lib->create(0, nullptr);
    }
    if (w == nullptr) {
      log::line("web view: cannot create a window, tried for " + std::to_string(kCreateRetryFor.count()) +
                " s (is the Microsoft Edge WebView2 Runtime working?)");
      return nullptr;
    }
    auto view = std::make_unique<WindowsView>(w);
    if (view->thread() == uiThread.load()) adoptUiView(view->handle());
    return view;
  }

  void dispatch(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (uiView_ == nullptr) {
      pending_.push_back(std::move(fn));  // runs once the UI thread has a window and a loop
      return;
    }
    postTo(uiView_, nullptr, std::move(fn));
  }

  void dispatchAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
    std::thread([this, delay, fn = std::move(fn)]() mutable {
      std::this_thread::sleep_for(delay);
      dispatch(std::move(fn));
    }).detach();
  }

  void run() override {
    if (!threadViews.empty()) lib->run(threadViews.front()->handle());
  }

  void terminate() override {
    // The loop ends by a quit message posted on its own thread.
    dispatch([this] {
      std::lock_guard lock(mutex_);
      if (uiView_ != nullptr) lib->terminate(uiView_);
    });
  }

  bool openDisplay() override {
    DWORD none = 0;
    uiThread.compare_exchange_strong(none, GetCurrentThreadId());
    return true;
  }

  screen::Area primaryArea() override {
    const layered::ScreenSize size = layered::primaryScreen(layered::systemCalls());
    return {0, 0, size.width, size.height};
  }

  // The desktop window manager composites every window of Windows 8 and later; the overlay's
  // colour key needs no compositing anyway.
  screen::Compositing compositing() override { return screen::Compositing::On; }
  void onCompositingChanged(std::function<void(bool)>) override {}
  std::string windowSystem() override { return "windows"; }

  // Physical pixels: the program is per-monitor DPI aware. GetDpiForMonitor (Windows 8.1) is
  // looked up by name; without it every monitor counts as 1.
  std::vector<screen::Monitor> monitors() override { return monitors::listMonitors(monitors::systemCalls()); }

  void onMonitorsChanged(std::function<void()> fn) override {
    std::lock_guard lock(monitorListenersMutex);
    monitorListeners.push_back(std::move(fn));
  }

  // MOD_NOREPEAT: a key held down is one press. A key another program registered first fails
  // with ERROR_HOTKEY_ALREADY_REGISTERED.
  std::vector<hotkey::State> grabHotkeys(const std::vector<hotkey::Hotkey>& keys,
                                         std::function<void(std::size_t)> pressed) override {
    constexpr UINT kModNoRepeat = 0x4000;
    constexpr DWORD kAlreadyRegistered = 1409;
    HWND hwnd = nullptr;
    {
      std::lock_guard lock(mutex_);
      if (uiView_ != nullptr) hwnd = static_cast<HWND>(lib->get_window(uiView_));
    }
    for (int id = 1; id <= registeredKeys_; ++id) UnregisterHotKey(hwnd, id);
    registeredKeys_ = 0;
    hotkeyPressed = std::move(pressed);
    std::vector<hotkey::State> states;
    for (const hotkey::Hotkey& key : keys) {
      const int id = static_cast<int>(states.size()) + 1;
      registeredKeys_ = id;
      if (hwnd == nullptr) {
        states.push_back(hotkey::State::Unavailable);
      } else if (RegisterHotKey(hwnd, id, hotkey::windowsModifiers(key.modifiers) | kModNoRepeat, key.virtualKey)) {
        states.push_back(hotkey::State::Registered);
      } else {
        const DWORD error = GetLastError();
        if (error != kAlreadyRegistered) log::line("hotkey: " + hotkey::text(key) + ": " + kov::win32::errorText(error));
        states.push_back(error == kAlreadyRegistered ? hotkey::State::Taken : hotkey::State::Unavailable);
      }
    }
    return states;
  }
  // Read from the registry without the toolkit (system_info_windows.cpp), so that the
  // diagnostics name it even when the toolkit cannot load.
  std::string webViewVersion() override { return webViewRuntime(); }

  // The control window's size is in 96-DPI units that the library scales to the monitor: at
  // 150 % on a 1080p laptop it would be taller than the screen.
  void fitWorkArea(WebView::Handle window) override {
    auto hwnd = static_cast<HWND>(window);
    MONITORINFO info{};
    info.cbSize = sizeof info;
    RECT r{};
    if (!GetMonitorInfoW(MonitorFromWindow(hwnd, MONITOR_DEFAULTTONEAREST), &info) || !GetWindowRect(hwnd, &r)) return;
    const screen::Area now{r.left, r.top, r.right - r.left, r.bottom - r.top};
    const screen::Area fitted = screen::fitInside(
        now, {info.rcWork.left, info.rcWork.top, info.rcWork.right - info.rcWork.left, info.rcWork.bottom - info.rcWork.top});
    if (fitted == now) return;
    SetWindowPos(hwnd, nullptr, fitted.x, fitted.y, fitted.width, fitted.height, SWP_NOZORDER | SWP_NOACTIVATE);
  }

  void showWarningBox(std::string_view caption, std::string_view text) override {
    messageBox(wideText(caption), wideText(text), kWarningOk);
  }

  void makeOverlay(WebView::Handle window, int x, int y) override {
    auto& calls = layered::systemCalls();
    calls.setWindowLongPtr(window, layered::kGwlStyle,
                           layered::framelessStyle(calls.getWindowLongPtr(window, layered::kGwlStyle)));
    calls.setWindowLongPtr(window, layered::kGwlExStyle,
                           layered::withTopmost(calls.getWindowLongPtr(window, layered::kGwlExStyle)));
    calls.setWindowPos(window, layered::kHwndTopmost, x, y, 0, 0, layered::kSwpNoSize | layered::kSwpFrameChanged);
  }

  // Input passing through the whole window is the transparent extended style of a layered window.
  void setTakesInput(WebView::Handle window, bool takesInput) override {
    auto& calls = layered::systemCalls();
    const std::intptr_t exStyle = calls.getWindowLongPtr(window, layered::kGwlExStyle);
    calls.setWindowLongPtr(window, layered::kGwlExStyle,
                           takesInput ? exStyle & ~layered::kWsExTransparent : exStyle | layered::kWsExTransparent);
  }

  // The window's own constant alpha is the veil: black shows dark, the rest dimmed alike.
  void setVeil(WebView::Handle window, unsigned char alpha) override {
    auto& calls = layered::systemCalls();
    if (alpha == 0) {
      layered::applyMode(calls, window, layered::Mode::Normal);
    } else {
      calls.setLayeredWindowAttributes(window, layered::kColorKeyBlack, alpha, layered::kLwaAlpha);
    }
  }

  void bringToFront(WebView::Handle window, bool focus) override {
    layered::raise(layered::systemCalls(), window, focus);
  }

 private:
  // The first window created on the UI thread carries its loop and the work dispatched to it.
  void adoptUiView(webview_t w) {
    std::lock_guard lock(mutex_);
    if (uiView_ != nullptr) return;
    uiView_ = w;
    for (auto& fn : pending_) postTo(uiView_, nullptr, std::move(fn));
    pending_.clear();
  }

  int registeredKeys_ = 0;  // ids 1 to this may be registered; UI thread only
  std::mutex mutex_;
  webview_t uiView_ = nullptr;  // never destroyed: the process ends with the UI thread's window
  std::deque<std::function<void()>> pending_;
};

void setWebViewEnvironment() {
  for (const EnvironmentVariable& v : kWebViewEnvironment)
    SetEnvironmentVariableW(wideText(v.name).c_str(), wideText(v.value).c_str());
}

Missing whatIsMissing(const std::string& error) {
  if (error.find(" is missing from ") != std::string::npos) return Missing::Library;
  if (error.find("cannot load ") != std::string::npos) return Missing::VisualCppRuntime;
  return Missing::RightLibrary;
}

}  // namespace

namespace toolkit {

Result<Toolkit*> openPlatformToolkit() {
  // WebView2 reads these when it creates its first view, and the views' browser processes
  // inherit them: they must be in place before any view exists.
  setWebViewEnvironment();
  Result<const Library*> library = webview_c::load();
  if (!library) {
    missing = whatIsMissing(library.error().text);
    return library.error();
  }
  if (webViewRuntime().empty()) {
    missing = Missing::WebView2Runtime;
    return Error{"web view: the Microsoft Edge WebView2 Runtime is not installed"};
  }
  lib = *library;
  static WindowsToolkit toolkit;
  return &toolkit;
}

LoadFailure loadFailure() {
  switch (missing.load()) {
    case Missing::Nothing:
      return loadError().empty() ? LoadFailure::None : LoadFailure::Module;
    case Missing::VisualCppRuntime:
    case Missing::WebView2Runtime:
      return LoadFailure::NoWebViewRuntime;
    case Missing::Library:
    case Missing::RightLibrary:
      break;
  }
  return LoadFailure::Module;
}

void explainLoadFailure(std::string_view extra) {
  std::string text = "KOV Driver Control cannot open its windows: ";
  switch (missing.load()) {
    case Missing::Nothing:
      return;
    case Missing::Library:
      text += "libwebview.dll is missing from its folder.\n\nUnpack the whole zip file again, so that "
              "libwebview.dll is beside kov_driver_control.exe.";
      break;
    case Missing::VisualCppRuntime:
      text += "the Microsoft Visual C++ Redistributable (x64) is not installed.\n\nInstall it from "
              "https://learn.microsoft.com/cpp/windows/latest-supported-vc-redist";
      break;
    case Missing::WebView2Runtime:
      text += "the Microsoft Edge WebView2 Runtime is not installed.\n\nInstall it from "
              "https://developer.microsoft.com/microsoft-edge/webview2/ (the Evergreen Runtime).";
      break;
    case Missing::RightLibrary:
      text += "libwebview.dll in its folder is not the one it came with.\n\nUnpack the whole zip file again.";
      break;
  }
  text += extra;
  warnAside(text);
}

// The program goes on serving the control page while the box is open.
void warnAside(std::string_view text) {
  std::thread([text = wideText(text)] { messageBox(L"KOV Driver Control", text, kWarningOk); }).detach();
}

}  // namespace toolkit

}  // namespace kov::platform
