// The GTK 3 / WebKitGTK 4.1 window toolkit: the web view, the display and the window operations.
// The only file that includes the toolkit; built with webview.cpp into the module that
// toolkit.hpp loads.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/toolkit.hpp"

// After our own headers: Xlib's macros (None, Status) would rename what they declare.
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace kov::platform {

namespace {

constexpr const char* kChannel = "__kov__";

// One context for every view, so that all windows share one store (local storage per origin).
WebKitWebContext* sharedContext(const std::string& dir) {
  static WebKitWebContext* context = [&dir] {
    WebKitWebsiteDataManager* manager = nullptr;
    if (!dir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      const std::string cache = (std::filesystem::path(dir) / "cache").string();
      manager = webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory",
                                                cache.c_str(), nullptr);
    } else {
      manager = webkit_website_data_manager_new(nullptr);
    }
    WebKitWebContext* c = webkit_web_context_new_with_website_data_manager(manager);
    g_object_unref(manager);
    return c;
  }();
  return context;
}

// Owns a heap std::function for a GLib source; runs it once.
gboolean runOnce(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void deleteFunction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

// An idle source always runs on the loop's own thread; g_main_context_invoke could run fn on
// the calling thread while the loop happens to be idle.
void idle(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(fn)), deleteFunction);
}

std::string jsProperty(JSCValue* object, const char* name) {
  JSCValue* v = jsc_value_object_get_property(object, name);
  std::string out;
  if (v != nullptr && jsc_value_is_string(v)) {
    gchar* s = jsc_value_to_string(v);
    out = s;
    g_free(s);
  }
  if (v != nullptr) g_object_unref(v);
  return out;
}

// Turns one of WebKit's named features on or off; a name this WebKit does not know is left alone.
void setFeature(WebKitSettings* settings, std::string_view name, bool enabled) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    if (name == webkit_feature_get_identifier(feature)) webkit_settings_set_feature_enabled(settings, feature, enabled);
  }
  webkit_feature_list_unref(features);
}

// Edit mode's veil is a window of its own, kept just beneath the overlay window: the page's
// background stays transparent throughout, so leaving edit mode leaves no trace in what the
// web view has painted.
constexpr const char* kVeilKey = "kov-veil";
constexpr const char* kVeilAlphaKey = "kov-veil-alpha";

gboolean paintVeil(GtkWidget* widget, cairo_t* cr, gpointer) {
  const guint alpha = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(widget), kVeilAlphaKey));
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 0, 0, 0, alpha / 255.0);
  cairo_paint(cr);
  return TRUE;
}

GtkWidget* newVeilWindow() {
  GtkWidget* veil = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(veil))) gtk_widget_set_visual(veil, rgba);
  gtk_widget_set_app_paintable(veil, TRUE);
  auto* w = GTK_WINDOW(veil);
  gtk_window_set_title(w, "KOV Driver Veil");
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_skip_taskbar_hint(w, TRUE);
  gtk_window_set_skip_pager_hint(w, TRUE);
  gtk_window_set_accept_focus(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  g_signal_connect(veil, "draw", G_CALLBACK(paintVeil), nullptr);
  return veil;
}

// Marks an X window as the external overlay that a game-mode compositor (a nested session that
// shows one game full screen) draws above the game; other window systems ignore the mark.
void markExternalOverlay(GtkWidget* widget) {
  GdkWindow* native = gtk_widget_get_window(widget);
  if (native == nullptr || !GDK_IS_X11_WINDOW(native)) return;
  Display* x = GDK_WINDOW_XDISPLAY(native);
  const long one = 1;  // Xlib takes format-32 data as longs
  XChangeProperty(x, GDK_WINDOW_XID(native), XInternAtom(x, "GAMESCOPE_EXTERNAL_OVERLAY", False), XA_CARDINAL, 32,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(&one), 1);
}

class GtkView final : public toolkit::View {
 public:
  GtkView(WindowOptions options, const std::string& dataDirectory) {
    content_ = webkit_user_content_manager_new();
    view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(dataDirectory),
                                         "user-content-manager", content_, nullptr));
    WebKitSettings* settings = webkit_web_view_get_settings(view_);
    webkit_settings_set_enable_developer_extras(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_media(settings, TRUE);
    webkit_settings_set_enable_webaudio(settings, TRUE);
    // An opaque window's page is painted where it changed, not composited through GL: composited,
    // every frame (a pulsing chip's, a clock's) recomposites and hands over the whole window,
    // which without a GPU costs tens of times the painting. A see-through window stays
    // composited: painted, WebKit draws each change over what it drew there before without
    // clearing it, so a removed element stays and a part-transparent one turns opaque.
    if (!options.transparent) {
      webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    } else {
      // Its canvases (the pedal trace, the gauge, the flag panels), a few hundred pixels each,
      // are drawn by the CPU and handed to the compositor as pictures: drawn through GL they
      // cost the web process several times more, and without a GPU more than the whole frame.
      setFeature(settings, "CanvasUsesAcceleratedDrawing", false);
    }
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view_, &clear);
    // New windows go to the driver's browser. A page may ask for one outside a click (the
    // overlay window's fallback asks once its request has failed), which WebKit would block.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    g_signal_connect(view_, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view_, "create", G_CALLBACK(onCreate), this);

    g_signal_connect(content_, "script-message-received::__kov__", G_CALLBACK(onMessage), this);
    webkit_user_content_manager_register_script_message_handler(content_, kChannel);
    g_signal_connect(view_, "web-process-terminated", G_CALLBACK(onProcessTerminated), this);

    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (options.transparent) {
      if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) {
        gtk_widget_set_visual(window_, rgba);
      }
      gtk_widget_set_app_paintable(window_, TRUE);
    }
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
  }

  ~GtkView() override {
    *open_ = false;
    g_signal_handlers_disconnect_by_data(content_, this);
    if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
    if (window_ != nullptr) {
      g_signal_handlers_disconnect_by_data(window_, this);
      gtk_widget_destroy(window_);
    }
    g_object_unref(content_);
  }

  GtkView(const GtkView&) = delete;
  GtkView& operator=(const GtkView&) = delete;

  void setTitle(std::string_view title) override {
    if (window_ == nullptr) return;
    gtk_window_set_title(GTK_WINDOW(window_), std::string(title).c_str());
  }

  void setVisible(bool visible) override {
    hidden_ = !visible;
    if (window_ == nullptr) return;
    if (!visible) {
      gtk_widget_hide(window_);
    } else if (loaded_) {
      gtk_widget_show_all(window_);
    }
  }

  void setSize(int width, int height, SizeHint hint) override {
    if (window_ == nullptr) return;
    auto* w = GTK_WINDOW(window_);
    if (hint == SizeHint::Fixed) {
      gtk_window_set_resizable(w, FALSE);
      gtk_widget_set_size_request(window_, width, height);
    } else {
      gtk_window_set_resizable(w, TRUE);
      gtk_window_set_default_size(w, width, height);
      gtk_window_resize(w, width, height);
    }
  }

  WebView::Handle window() const override { return window_; }

  void init(std::string_view js) override {
    WebKitUserScript* script =
        webkit_user_script_new(std::string(js).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content_, script);
    webkit_user_script_unref(script);
  }

  void navigate(std::string_view url) override {
    if (view_ == nullptr) return;
    webkit_web_view_load_uri(view_, std::string(url).c_str());
    showOnce();
  }

  void setHtml(std::string_view html, std::string_view baseUrl) override {
    if (view_ == nullptr) return;
    const std::string base(baseUrl);
    webkit_web_view_load_html(view_, std::string(html).c_str(), base.empty() ? nullptr : base.c_str());
    showOnce();
  }

  void bind(std::string_view name, WebView::Binding binding) override {
    bindings_[std::string(name)] = std::move(binding);
    const std::string script = bindingScript(name);
    init(script);
    evaluate(script);
  }

  void eval(std::string_view js) override { evaluate(js); }

  void onClosed(std::function<void()> fn) override { closed_ = std::move(fn); }
  void onProcessEnded(std::function<void(std::string)> fn) override { processEnded_ = std::move(fn); }

  void onNewWindow(std::function<void(std::string)> fn) override { newWindow_ = std::move(fn); }

  // GTK has one UI thread, so this view's loop is the UI loop.
  void post(std::function<void()> fn) override;

 private:
  // A window first shows with its first document, unless it was hidden before.
  void showOnce() {
    if (loaded_ || window_ == nullptr) return;
    loaded_ = true;
    if (!hidden_) gtk_widget_show_all(window_);
  }

  void evaluate(std::string_view js) {
    if (view_ == nullptr) return;
    webkit_web_view_evaluate_javascript(view_, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  // A page whose web process died is a blank window that nothing would ever fill again: its
  // socket closed, its call-outs silent. It is loaded anew.
  static void onProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
    auto* self = static_cast<GtkView*>(data);
    if (self->processEnded_)
      self->processEnded_(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "ran out of memory" : "crashed");
    webkit_web_view_reload(view);
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    *self->open_ = false;
    self->window_ = nullptr;
    self->view_ = nullptr;
    if (auto closedFn = std::move(self->closed_)) closedFn();
  }

  // A link to another window asks here first; ignored, it never reaches "create".
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer data) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return FALSE;
    static_cast<GtkView*>(data)->newWindow(
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision)));
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }

  // window.open: no view is returned, so none opens.
  static GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
    static_cast<GtkView*>(data)->newWindow(action);
    return nullptr;
  }

  void newWindow(WebKitNavigationAction* action) {
    WebKitURIRequest* request = action != nullptr ? webkit_navigation_action_get_request(action) : nullptr;
    const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri != nullptr && *uri != '\0' && newWindow_) newWindow_(uri);
  }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<GtkView*>(data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(message)) return;
    const std::string id = jsProperty(message, "id");
    const std::string name = jsProperty(message, "name");
    // The page sends the arguments as JSON text, so they arrive exactly as JSON.stringify saw them.
    std::string args = jsProperty(message, "args");
    if (args.empty()) args = "[]";

    auto it = self->bindings_.find(name);
    if (it == self->bindings_.end()) {
      self->evaluate(settleScript(id, false, "webview: no bound function " + name));
      return;
    }
    Result<std::string> reply = it->second(args);
    // The binding may have closed the window; the reply then has nowhere to go.
    if (self->view_ == nullptr) return;
    self->evaluate(reply.ok() ? settleScript(id, true, *reply) : settleScript(id, false, reply.error().text));
  }

  GtkWidget* window_ = nullptr;  // null once the platform has destroyed it
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  bool loaded_ = false;  // a document has been asked for
  bool hidden_ = false;
  std::map<std::string, WebView::Binding, std::less<>> bindings_;
  std::function<void()> closed_;
  std::function<void(std::string)> processEnded_;
  std::function<void(std::string)> newWindow_;
  // Whether the window is still there, for work posted to it; touched on the UI thread only.
  std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
};

void GtkView::post(std::function<void()> fn) {
  idle([open = open_, fn = std::move(fn)] {
    if (*open) fn();
  });
}

GtkWidget* widget(WebView::Handle handle) { return static_cast<GtkWidget*>(handle); }

class GtkToolkit final : public toolkit::Toolkit {
 public:
  std::unique_ptr<toolkit::View> createView(WindowOptions options, const std::string& dataDirectory) override {
    return std::make_unique<GtkView>(options, dataDirectory);
  }

  void dispatch(std::function<void()> fn) override { idle(std::move(fn)); }

  void dispatchAfter(std::chrono::milliseconds delay, std::function<void()> fn) override {
    g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), runOnce,
                       new std::function<void()>(std::move(fn)), deleteFunction);
  }

  void run() override { gtk_main(); }

  void terminate() override {
    dispatch([] {
      if (gtk_main_level() > 0) gtk_main_quit();
    });
  }

  bool openDisplay() override {
    std::call_once(displayOnce_, [this] {
      // The window class and icon that the desktop entry names, so the menu and the task bar
      // know the windows as ours.
      g_set_prgname("kov-driver-control");
      g_set_application_name("KOV Driver Control");
      // WebKit's renderer is left to choose how it shares its frames: without a GPU it falls back
      // to shared memory by itself. Its older path (WEBKIT_DISABLE_DMABUF_RENDERER) never clears
      // transparent pixels where a page's content changes, so a see-through window such as the
      // overlay keeps every earlier frame beneath the current one.
      displayOpened_ = gtk_init_check(nullptr, nullptr) != FALSE;
      if (!displayOpened_) return;
      gtk_window_set_default_icon_name("kov-driver-control");
      watchCompositing();
    });
    return displayOpened_;
  }

  screen::Compositing compositing() override { return compositing_.load(); }

  void onCompositingChanged(std::function<void(bool)> fn) override { compositingListeners_.push_back(std::move(fn)); }

  std::string windowSystem() override {
    std::lock_guard lock(windowSystemMutex_);
    return windowSystem_;
  }

  std::vector<screen::Monitor> monitors() override {
    std::lock_guard lock(windowSystemMutex_);
    return monitors_;
  }

  void onMonitorsChanged(std::function<void()> fn) override { monitorListeners_.push_back(std::move(fn)); }

  // A passive grab of each key on the root window: the X server then sends us the key wherever
  // the focus is, the game's window under XWayland included. A key another client grabbed first
  // fails with BadAccess. A Wayland session without X has no such grab.
  std::vector<hotkey::State> grabHotkeys(const std::vector<hotkey::Hotkey>& keys,
                                         std::function<void(std::size_t)> pressed) override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr || !GDK_IS_X11_DISPLAY(display)) return std::vector<hotkey::State>(keys.size(), hotkey::State::Unavailable);
    Display* x = gdk_x11_display_get_xdisplay(display);
    const Window root = DefaultRootWindow(x);
    for (const Grab& grab : grabs_) {
      if (!grab.held) continue;
      for (unsigned lock : kLockVariants) XUngrabKey(x, grab.keycode, grab.modifiers | lock, root);
    }
    grabs_.clear();
    hotkeyPressed_ = std::move(pressed);
    if (!filtering_) {
      gdk_window_add_filter(gdk_get_default_root_window(), filterKeys, this);
      filtering_ = true;
    }
    std::vector<hotkey::State> states;
    for (const hotkey::Hotkey& key : keys) {
      Grab grab{XKeysymToKeycode(x, key.keysym), hotkey::x11Modifiers(key.modifiers)};
      if (grab.keycode == 0) {  // no such key on this keyboard
        grabs_.push_back(grab);
        states.push_back(hotkey::State::Unavailable);
        continue;
      }
      gdk_x11_display_error_trap_push(display);
      for (unsigned lock : kLockVariants) XGrabKey(x, grab.keycode, grab.modifiers | lock, root, False, GrabModeAsync, GrabModeAsync);
      const bool taken = gdk_x11_display_error_trap_pop(display) != 0;
      if (taken) {
        // Those variants that did succeed are given back.
        gdk_x11_display_error_trap_push(display);
        for (unsigned lock : kLockVariants) XUngrabKey(x, grab.keycode, grab.modifiers | lock, root);
        gdk_x11_display_error_trap_pop_ignored(display);
      }
      grab.held = !taken;
      grabs_.push_back(grab);
      states.push_back(taken ? hotkey::State::Taken : hotkey::State::Registered);
    }
    XFlush(x);
    return states;
  }

  std::string webViewVersion() override {
    return "WebKitGTK " + std::to_string(webkit_get_major_version()) + "." + std::to_string(webkit_get_minor_version()) +
           "." + std::to_string(webkit_get_micro_version());
  }

  screen::Area primaryArea() override {
    GdkDisplay* display = gdk_display_get_default();
    if (display == nullptr) return {};
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
    if (monitor == nullptr) return {};
    GdkRectangle r;
    gdk_monitor_get_geometry(monitor, &r);
    return {r.x, r.y, r.width, r.height};
  }

  void showWarningBox(std::string_view caption, std::string_view text) override {
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING, GTK_BUTTONS_OK, "%s",
                                               std::string(text).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(caption).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    // GTK 3 no longer draws the message type's icon by itself.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-warning", GTK_ICON_SIZE_DIALOG);
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_widget_show(icon);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();  // let the box disappear before we go on
  }

  void makeOverlay(WebView::Handle handle, int x, int y) override {
    auto* w = GTK_WINDOW(widget(handle));
    gtk_window_set_decorated(w, FALSE);
    gtk_window_set_keep_above(w, TRUE);
    gtk_window_move(w, x, y);
    // The property belongs to the X window, which exists once the widget is realized.
    if (gtk_widget_get_realized(widget(handle)))
      markExternalOverlay(widget(handle));
    else
      g_signal_connect(widget(handle), "realize", G_CALLBACK(markExternalOverlay), nullptr);
  }

  void setTakesInput(WebView::Handle handle, bool takesInput) override {
    if (takesInput) {
      gtk_widget_input_shape_combine_region(widget(handle), nullptr);
      return;
    }
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(widget(handle), none);
    cairo_region_destroy(none);
  }

  void setVeil(WebView::Handle handle, unsigned char alpha) override {
    GObject* overlay = G_OBJECT(widget(handle));
    auto* veil = static_cast<GtkWidget*>(g_object_get_data(overlay, kVeilKey));
    if (alpha == 0) {
      if (veil != nullptr) gtk_widget_hide(veil);
      return;
    }
    if (veil == nullptr) {
      veil = newVeilWindow();
      // Goes with the overlay window.
      g_object_set_data_full(overlay, kVeilKey, veil, reinterpret_cast<GDestroyNotify>(gtk_widget_destroy));
    }
    g_object_set_data(G_OBJECT(veil), kVeilAlphaKey, GUINT_TO_POINTER(static_cast<guint>(alpha)));
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(GTK_WINDOW(handle), &x, &y);
    gtk_window_get_size(GTK_WINDOW(handle), &width, &height);
    gtk_window_move(GTK_WINDOW(veil), x, y);
    gtk_widget_set_size_request(veil, width, height);
    gtk_widget_show(veil);
    setTakesInput(veil, false);
    gtk_widget_queue_draw(veil);
    if (GdkWindow* native = gtk_widget_get_window(veil)) gdk_window_raise(native);
  }

  // Window managers keep a new window within the work area themselves.
  void fitWorkArea(WebView::Handle) override {}

  void bringToFront(WebView::Handle handle, bool focus) override {
    auto* w = GTK_WINDOW(widget(handle));
    gtk_window_set_keep_above(w, TRUE);
    GdkWindow* native = gtk_widget_get_window(widget(handle));
    if (native == nullptr) return;  // not shown yet
    gdk_window_raise(native);
    if (focus) {
      gtk_window_present_with_time(w, GDK_CURRENT_TIME);
      gdk_window_focus(native, GDK_CURRENT_TIME);
    }
  }

 private:
  // An X server composites only while a compositing manager runs (GDK follows the manager's
  // selection and says when it changes); under Wayland, and an X server of a Wayland desktop
  // (XWayland), the desktop composites every window.
  void watchCompositing() {
    GdkDisplay* display = gdk_display_get_default();
    std::string system = "x11";
#ifdef GDK_WINDOWING_WAYLAND
    if (GDK_IS_WAYLAND_DISPLAY(display)) system = "wayland";
#endif
    if (GDK_IS_X11_DISPLAY(display)) {
      int opcode = 0, event = 0, error = 0;
      if (XQueryExtension(gdk_x11_display_get_xdisplay(display), "XWAYLAND", &opcode, &event, &error))
        system = "xwayland";
    }
    {
      std::lock_guard lock(windowSystemMutex_);
      windowSystem_ = system;
    }
    readMonitors();
    g_signal_connect(gdk_display_get_default_screen(display), "monitors-changed", G_CALLBACK(onScreenMonitorsChanged), this);
    if (system != "x11") {
      compositing_ = screen::Compositing::On;
      return;
    }
    GdkScreen* screen = gdk_display_get_default_screen(display);
    compositing_ = gdk_screen_is_composited(screen) ? screen::Compositing::On : screen::Compositing::Off;
    g_signal_connect(screen, "composited-changed", G_CALLBACK(onCompositedChanged), this);
  }

  static void onCompositedChanged(GdkScreen* screen, gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    const bool on = gdk_screen_is_composited(screen) != FALSE;
    const screen::Compositing now = on ? screen::Compositing::On : screen::Compositing::Off;
    if (self->compositing_.exchange(now) == now) return;
    for (auto& listener : self->compositingListeners_) listener(on);
  }

  // GDK answers on the UI thread only: the list is kept for the other threads, and read again
  // whenever a monitor comes, goes or changes.
  void readMonitors() {
    GdkDisplay* display = gdk_display_get_default();
    std::vector<screen::Monitor> found;
    for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle r;
      gdk_monitor_get_geometry(monitor, &r);
      // GDK's X11 backend gives the RandR monitor's name (the output's, or one made with
      // xrandr --setmonitor) as the model.
      const char* model = gdk_monitor_get_model(monitor);
      found.push_back({{r.x, r.y, r.width, r.height},
                       static_cast<double>(gdk_monitor_get_scale_factor(monitor)),
                       gdk_monitor_is_primary(monitor) != FALSE,
                       model != nullptr ? model : ""});
    }
    std::lock_guard lock(windowSystemMutex_);
    monitors_ = screen::monitorList(std::move(found));
  }

  static void onScreenMonitorsChanged(GdkScreen*, gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    self->readMonitors();
    for (auto& listener : self->monitorListeners_) listener();
  }

  // A key press on the root window that one of our grabs caught. The lock modifiers (Caps Lock,
  // Num Lock) are grabbed with each key and ignored here.
  static GdkFilterReturn filterKeys(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<GtkToolkit*>(data);
    const auto* event = static_cast<XEvent*>(xevent);
    if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
    const XKeyEvent& key = event->xkey;
    for (std::size_t i = 0; i < self->grabs_.size(); ++i) {
      Grab& grab = self->grabs_[i];
      if (!grab.held || key.keycode != grab.keycode) continue;
      // The modifiers may be let go first: the key's own release ends the press whatever the
      // modifiers are by then.
      if (event->type == KeyRelease) {
        grab.down = false;
        continue;
      }
      if ((key.state & ~kLockMasks) != grab.modifiers) continue;
      if (!grab.down) {  // a key held down repeats its presses
        grab.down = true;
        if (self->hotkeyPressed_) self->hotkeyPressed_(i);
      }
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  // Caps Lock and Num Lock (Mod2 on nearly every keyboard map) in each combination: a grab is
  // for one exact set of modifiers.
  static constexpr unsigned kLockMasks = LockMask | Mod2Mask;
  static constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
  struct Grab {
    KeyCode keycode = 0;
    unsigned modifiers = 0;
    bool held = false;  // the grab is ours
    bool down = false;  // pressed and not yet released
  };

  std::once_flag displayOnce_;
  bool displayOpened_ = false;
  std::vector<std::function<void()>> monitorListeners_;  // UI thread only
  std::vector<Grab> grabs_;                             // UI thread only, as the rest below
  std::function<void(std::size_t)> hotkeyPressed_;
  bool filtering_ = false;
  std::atomic<screen::Compositing> compositing_{screen::Compositing::Unknown};
  std::vector<std::function<void(bool)>> compositingListeners_;  // UI thread only
  std::mutex windowSystemMutex_;  // the window system and the monitors
  std::string windowSystem_;
  std::vector<screen::Monitor> monitors_;
};

}  // namespace

}  // namespace kov::platform

// The module's one visible symbol; the toolkit lives until the process ends.
extern "C" __attribute__((visibility("default"))) kov::platform::toolkit::Toolkit* kov_gui_toolkit() {
  static kov::platform::GtkToolkit toolkit;
  return &toolkit;
}
