// The GTK 3 / WebKitGTK 4.1 backend of the web view, the display and the window operations.
// The only file that includes the toolkit.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/screen.hpp"
#include "platform/webview.hpp"
#include "platform/webview_window.hpp"

namespace kov::platform {

namespace {

constexpr const char* kChannel = "__kov__";

std::string& dataDirectory() {
  static std::string dir;
  return dir;
}

// One context for every view, so that all windows share one store (local storage per origin).
WebKitWebContext* sharedContext() {
  static WebKitWebContext* context = [] {
    const std::string& dir = dataDirectory();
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

// Web views draw through DMA-BUF buffers from a GPU render node; without one (a virtual machine,
// a server without a GPU) they would stay blank, so they draw through shared memory instead.
bool hasRenderNode() {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", ec)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0 && ::access(entry.path().c_str(), R_OK | W_OK) == 0)
      return true;
  }
  return false;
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

}  // namespace

struct WebView::Impl {
  GtkWidget* window = nullptr;  // null once the platform has destroyed it
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool shown = false;
  std::map<std::string, Binding, std::less<>> bindings;
  std::function<void()> closed;

  void showOnce() {
    if (shown || window == nullptr) return;
    shown = true;
    gtk_widget_show_all(window);
  }

  void evaluate(std::string_view js) {
    if (view == nullptr) return;
    webkit_web_view_evaluate_javascript(view, js.data(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  static void onDestroy(GtkWidget*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    self->window = nullptr;
    self->view = nullptr;
    if (auto closedFn = std::move(self->closed)) closedFn();
  }

  static void onMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    JSCValue* message = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_object(message)) return;
    const std::string id = jsProperty(message, "id");
    const std::string name = jsProperty(message, "name");
    // The page sends the arguments as JSON text, so they arrive exactly as JSON.stringify saw them.
    std::string args = jsProperty(message, "args");
    if (args.empty()) args = "[]";

    auto it = self->bindings.find(name);
    if (it == self->bindings.end()) {
      self->evaluate(settleScript(id, false, "webview: no bound function " + name));
      return;
    }
    Result<std::string> reply = it->second(args);
    // The binding may have closed the window; the reply then has nowhere to go.
    if (self->view == nullptr) return;
    self->evaluate(reply.ok() ? settleScript(id, true, *reply) : settleScript(id, false, reply.error().text));
  }
};

WebView::WebView(WindowOptions options) : impl_(std::make_shared<Impl>()) {
  Impl& d = *impl_;
  d.content = webkit_user_content_manager_new();
  d.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", sharedContext(), "user-content-manager",
                                        d.content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(d.view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_media(settings, TRUE);
  webkit_settings_set_enable_webaudio(settings, TRUE);
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(d.view, &clear);

  g_signal_connect(d.content, "script-message-received::__kov__", G_CALLBACK(Impl::onMessage), &d);
  webkit_user_content_manager_register_script_message_handler(d.content, kChannel);

  d.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (options.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(d.window))) {
      gtk_widget_set_visual(d.window, rgba);
    }
    gtk_widget_set_app_paintable(d.window, TRUE);
  }
  gtk_container_add(GTK_CONTAINER(d.window), GTK_WIDGET(d.view));
  g_signal_connect(d.window, "destroy", G_CALLBACK(Impl::onDestroy), &d);
}

WebView::~WebView() {
  Impl& d = *impl_;
  g_signal_handlers_disconnect_by_data(d.content, &d);
  if (d.window != nullptr) {
    g_signal_handlers_disconnect_by_data(d.window, &d);
    gtk_widget_destroy(d.window);
  }
  g_object_unref(d.content);
}

void WebView::setTitle(std::string_view title) {
  if (impl_->window == nullptr) return;
  gtk_window_set_title(GTK_WINDOW(impl_->window), std::string(title).c_str());
}

void WebView::setSize(int width, int height, SizeHint hint) {
  if (impl_->window == nullptr) return;
  auto* w = GTK_WINDOW(impl_->window);
  if (hint == SizeHint::Fixed) {
    gtk_window_set_resizable(w, FALSE);
    gtk_widget_set_size_request(impl_->window, width, height);
  } else {
    gtk_window_set_resizable(w, TRUE);
    gtk_window_set_default_size(w, width, height);
    gtk_window_resize(w, width, height);
  }
}

WebView::Handle WebView::window() const { return impl_->window; }

void WebView::init(std::string_view js) {
  WebKitUserScript* script =
      webkit_user_script_new(std::string(js).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(impl_->content, script);
  webkit_user_script_unref(script);
}

void WebView::navigate(std::string_view url) {
  if (impl_->view == nullptr) return;
  webkit_web_view_load_uri(impl_->view, std::string(url).c_str());
  impl_->showOnce();
}

void WebView::setHtml(std::string_view html) {
  if (impl_->view == nullptr) return;
  webkit_web_view_load_html(impl_->view, std::string(html).c_str(), nullptr);
  impl_->showOnce();
}

void WebView::bind(std::string_view name, Binding binding) {
  impl_->bindings[std::string(name)] = std::move(binding);
  const std::string script = bindingScript(name);
  init(script);
  impl_->evaluate(script);
}

void WebView::eval(std::string_view js) { impl_->evaluate(js); }

void WebView::dispatch(std::function<void()> fn) {
  // An idle source always runs on the loop's own thread; g_main_context_invoke could run fn on
  // the calling thread while the loop happens to be idle.
  g_idle_add_full(G_PRIORITY_DEFAULT, runOnce, new std::function<void()>(std::move(fn)), deleteFunction);
}

void WebView::onClosed(std::function<void()> fn) { impl_->closed = std::move(fn); }

void WebView::run() { gtk_main(); }

void WebView::terminate() {
  dispatch([] {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void setDataDirectory(std::string path) { dataDirectory() = std::move(path); }

namespace screen {

bool openDisplay() {
  static std::once_flag once;
  static bool opened = false;
  std::call_once(once, [] {
    // The window class and icon that the desktop entry names, so the menu and the task bar
    // know the windows as ours.
    g_set_prgname("kov-driver-control");
    g_set_application_name("KOV Driver Control");
    if (!hasRenderNode()) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
    opened = gtk_init_check(nullptr, nullptr) != FALSE;
    if (opened) gtk_window_set_default_icon_name("kov-driver-control");
  });
  return opened;
}

Size primarySize() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return {};
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle r;
  gdk_monitor_get_geometry(monitor, &r);
  return {r.width, r.height};
}

void dispatchAfter(std::chrono::milliseconds delay, std::function<void()> fn) {
  g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()), runOnce,
                     new std::function<void()>(std::move(fn)), deleteFunction);
}

void showWarningBox(std::string_view caption, std::string_view text) {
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

}  // namespace screen

namespace window {

namespace {
GtkWidget* widget(WebView::Handle handle) { return static_cast<GtkWidget*>(handle); }
}  // namespace

void makeOverlay(WebView::Handle handle, int x, int y) {
  auto* w = GTK_WINDOW(widget(handle));
  gtk_window_set_decorated(w, FALSE);
  gtk_window_set_keep_above(w, TRUE);
  gtk_window_move(w, x, y);
}

void setTakesInput(WebView::Handle handle, bool takesInput) {
  if (takesInput) {
    gtk_widget_input_shape_combine_region(widget(handle), nullptr);
    return;
  }
  cairo_region_t* none = cairo_region_create();
  gtk_widget_input_shape_combine_region(widget(handle), none);
  cairo_region_destroy(none);
}

void setVeil(WebView::Handle handle, unsigned char alpha) {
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

void bringToFront(WebView::Handle handle, bool focus) {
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

}  // namespace window

}  // namespace kov::platform
