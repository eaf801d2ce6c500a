#include "shell/view.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

#include "shell/bridge.h"
#include "shell/own_scheme.h"

namespace shell {

namespace {

constexpr const char* kViewKey = "shell-view";

std::string no_window(const std::string& label) { return "There is no window " + label + "."; }

// Runs `op` on the view of window `label` and answers what it answers, or
// that there is no such window.
template <typename Op>
auto on_view(const Shell::Impl& shell, const std::string& label, Op op)
    -> std::expected<std::invoke_result_t<Op, View&>, std::string> {
  View* v = shell.find(label);
  if (!v) return std::unexpected(no_window(label));
  if constexpr (std::is_void_v<std::invoke_result_t<Op, View&>>) {
    op(*v);
    return {};
  } else {
    return op(*v);
  }
}

// What one window is made from: the main window's configuration or a remote
// window's options.
struct WindowSpec {
  std::string title, url;
  double width = 800, height = 600;
  double min_width = 0, min_height = 0;  // the web view's least size; 0: none
  bool decorated = true, resizable = true, closable = true, centred = false;
  bool visible = false;
  // The page's settings.
  bool scripts = true, devtools = false;
  bool keep_timers = false;  // full-rate timers while the window is hidden
  bool automation = false;   // the web view may be driven by an automation session
};

// Whether the machine has a GPU's render node. Without one the web view's
// composited drawing goes through a software GL renderer, which takes
// several cores for each frame of a page that changes and leaves frames
// waiting for hundreds of milliseconds when the machine is busy; drawing
// without compositing there gives the frames on time with less memory.
bool has_render_node() {
  static const bool found = [] {
    GDir* dir = g_dir_open("/dev/dri", 0, nullptr);
    if (!dir) return false;
    bool any = false;
    for (const char* name = g_dir_read_name(dir); name && !any; name = g_dir_read_name(dir))
      any = g_str_has_prefix(name, "renderD");
    g_dir_close(dir);
    return any;
  }();
  return found;
}

GRef<WebKitSettings> settings_of(const WindowSpec& spec) {
  GRef<WebKitSettings> settings(webkit_settings_new());
  if (!has_render_node())
    webkit_settings_set_hardware_acceleration_policy(settings.get(),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_javascript(settings.get(), spec.scripts);
  webkit_settings_set_enable_developer_extras(settings.get(), spec.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
  if (spec.keep_timers) {
    // Keep the page's timers at their rate while the window is hidden.
    GOwned<WebKitFeatureList, webkit_feature_list_unref> features(
        webkit_settings_get_all_features());
    for (gsize i = 0; i < webkit_feature_list_get_length(features.get()); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features.get(), i);
      std::string_view id = webkit_feature_get_identifier(f);
      if (id == "HiddenPageDOMTimerThrottling" || id == "DOMTimersThrottling" ||
          id == "PageVisibilityBasedProcessSuppression")
        webkit_settings_set_feature_enabled(settings.get(), f, FALSE);
    }
  }
  return settings;
}

// --- signal callbacks ---------------------------------------------------------

// Remembers the last mouse press, for a drag that the page starts.
gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto* view = static_cast<View*>(data);
  if (event->type == GDK_BUTTON_PRESS) {
    view->press_button = event->button;
    view->press_time = event->time;
  }
  return FALSE;
}

// The page (or an automation session) closes the web view: the window goes.
void on_web_view_close(WebKitWebView*, gpointer data) {
  gtk_widget_destroy(static_cast<View*>(data)->window);
}

// A close request (the title bar's button, the window manager): a remote
// window may cancel it; the program hears of it.
gboolean on_delete_event(GtkWidget* window, GdkEvent*, gpointer) {
  auto* view = static_cast<View*>(g_object_get_data(G_OBJECT(window), kViewKey));
  Shell::Impl* shell = running();
  if (!view || !shell) return FALSE;
  if (view->remote.on_event && view->remote.on_event(WindowEvent::close_requested)) return TRUE;
  if (shell->hooks.window_event)
    shell->hooks.window_event(view->label, WindowEvent::close_requested);
  return FALSE;
}

// The window is gone: so are its view, its listeners and its messages.
void on_destroy(GtkWidget* window, gpointer) {
  auto* view = static_cast<View*>(g_object_get_data(G_OBJECT(window), kViewKey));
  Shell::Impl* shell = running();
  if (!view || !shell) return;
  g_object_set_data(G_OBJECT(window), kViewKey, nullptr);
  std::string label = view->label;
  uint64_t id = view->id;
  forget_page(*shell, id);
  if (view->remote.on_event) view->remote.on_event(WindowEvent::destroyed);
  shell->views.erase(id);
  if (shell->hooks.window_event) shell->hooks.window_event(label, WindowEvent::destroyed);
}

// A new page starts loading: what the old page listened to and was sent
// goes. Until the new page is committed the old one still runs (its unload
// handlers too) and its calls still arrive; they arrive before the commit,
// which comes through the same channel after them, and the new page's come
// only after it. So the same happens again at the commit: what the old page
// started meanwhile goes too, and nothing of it reaches the new page.
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_COMMITTED) return;
  auto* view = static_cast<View*>(data);
  Shell::Impl* shell = running();
  if (!shell) return;
  ++view->generation;
  forget_page(*shell, view->id);
  if (shell->hooks.page_load_started) shell->hooks.page_load_started(view->label);
}

// Navigation: own windows stay on the own pages; remote windows ask their
// filter. A new window is never opened inside the application: a remote
// window hands its address to the program.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer data) {
  auto* view = static_cast<View*>(data);
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    if (!view->own && view->remote.on_new_window && uri) view->remote.on_new_window(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  bool allowed = view->own ? is_own_address(uri)
                           : (!view->remote.navigation_filter ||
                              view->remote.navigation_filter(uri ? uri : ""));
  if (allowed) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void connect_signals(View* v) {
  g_object_set_data(G_OBJECT(v->window), kViewKey, v);
  g_signal_connect(v->web_view, "button-press-event", G_CALLBACK(on_button_press), v);
  g_signal_connect(v->web_view, "close", G_CALLBACK(on_web_view_close), v);
  g_signal_connect(v->web_view, "load-changed", G_CALLBACK(on_load_changed), v);
  g_signal_connect(v->web_view, "decide-policy", G_CALLBACK(on_decide_policy), v);
  g_signal_connect(v->window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
  g_signal_connect(v->window, "destroy", G_CALLBACK(on_destroy), nullptr);
}

// Makes the window and its web view, connects their signals, starts loading
// the page and takes the view into the shell's table.
View* create_window(Shell::Impl& shell, std::unique_ptr<View> view, const WindowSpec& spec,
                    WebKitWebContext* context, WebKitUserContentManager* content) {
  View* v = view.get();
  GRef<WebKitSettings> settings = settings_of(spec);
  v->web_view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, "settings",
      settings.get(), "is-controlled-by-automation", spec.automation ? TRUE : FALSE, nullptr));
  v->window = gtk_application_window_new(shell.app);
  GtkWindow* w = GTK_WINDOW(v->window);
  gtk_window_set_title(w, spec.title.c_str());
  gtk_window_set_decorated(w, spec.decorated);
  if (spec.min_width > 0 || spec.min_height > 0)
    gtk_widget_set_size_request(GTK_WIDGET(v->web_view), static_cast<int>(spec.min_width),
                                static_cast<int>(spec.min_height));
  gtk_window_set_default_size(w, static_cast<int>(spec.width), static_cast<int>(spec.height));
  gtk_window_set_resizable(w, spec.resizable);
  gtk_window_set_deletable(w, spec.closable);
  if (spec.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NORMAL);
  // A composited web view covers the whole window and hands over finished
  // frames, so GTK's own double buffer only adds work: on X it makes, clears
  // and copies a new server pixmap the size of the window for every frame.
  // A web view that draws without compositing (no GPU) paints into that
  // buffer, and shows nothing without it.
  if (has_render_node()) {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_widget_set_double_buffered(v->window, FALSE);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->web_view));
  connect_signals(v);
  webkit_web_view_load_uri(v->web_view, spec.url.c_str());
  gtk_widget_show(GTK_WIDGET(v->web_view));
  if (spec.visible) gtk_widget_show_all(v->window);
  shell.views.emplace(v->id, std::move(view));
  return v;
}

std::unique_ptr<View> new_view(Shell::Impl& shell, const std::string& label, bool own) {
  auto view = std::make_unique<View>();
  view->id = shell.next_view++;
  view->label = label;
  view->own = own;
  return view;
}

std::optional<Shell::WorkArea> work_area_of(GdkMonitor* monitor) {
  if (!monitor) return std::nullopt;
  GdkRectangle r;
  gdk_monitor_get_workarea(monitor, &r);
  int scale = gdk_monitor_get_scale_factor(monitor);
  if (r.width <= 0 || r.height <= 0 || scale <= 0) return std::nullopt;
  return Shell::WorkArea{r.x * scale, r.y * scale, static_cast<uint32_t>(r.width * scale),
                         static_cast<uint32_t>(r.height * scale), static_cast<double>(scale)};
}

}  // namespace

View* Shell::Impl::create_main_window() {
  const WindowConfig& cfg = ctx->config.main_window();
  auto view = new_view(*this, cfg.label, true);
  WindowSpec spec;
  spec.title = cfg.title;
  spec.url = std::string(kOwnOrigin) + "/" + (cfg.page == "index.html" ? "" : cfg.page);
  spec.width = spec.min_width = cfg.width;
  spec.height = spec.min_height = cfg.height;
  spec.decorated = cfg.decorations;
  spec.resizable = cfg.resizable;
  spec.closable = cfg.closable;
  spec.centred = cfg.centred;
  spec.visible = cfg.visible;
  spec.scripts = cfg.scripts;
  spec.devtools = cfg.devtools;
  spec.keep_timers = !cfg.background_throttling;
  spec.automation = options.automation;
  GRef<WebKitUserContentManager> content = make_bridge(view.get(), secret);
  return create_window(*this, std::move(view), spec, web_context.get(), content.get());
}

std::expected<void, std::string> Shell::create_remote_window(RemoteWindowOptions options) {
  Impl& m = *impl_;
  if (m.find(options.label))
    return std::unexpected("A window " + options.label + " already exists.");
  auto view = new_view(m, options.label, false);
  WindowSpec spec;
  spec.title = options.title;
  spec.url = options.url;
  spec.width = options.width;
  spec.height = options.height;
  spec.min_width = options.min_width;
  spec.min_height = options.min_height;
  spec.visible = options.visible;
  GRef<WebKitWebContext> context = options.ephemeral
                                       ? GRef<WebKitWebContext>(webkit_web_context_new_ephemeral())
                                       : m.web_context;
  view->remote = std::move(options);
  GRef<WebKitUserContentManager> no_bridge(webkit_user_content_manager_new());
  create_window(m, std::move(view), spec, context.get(), no_bridge.get());
  return {};
}

// --- the table ----------------------------------------------------------------

View* Shell::Impl::find(const std::string& label) const {
  for (const auto& [id, v] : views)
    if (v->label == label) return v.get();
  return nullptr;
}

View* Shell::Impl::find(uint64_t id) const {
  auto it = views.find(id);
  return it == views.end() ? nullptr : it->second.get();
}

uint64_t Shell::Impl::generation_of(uint64_t id) const {
  View* v = find(id);
  return v ? v->generation : 0;
}

bool Shell::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [id, v] : impl_->views) out.push_back(v->label);
  return out;
}

GtkWidget* Shell::native_window(const std::string& label) const {
  View* v = impl_->find(label);
  return v ? v->window : nullptr;
}

// --- operations -----------------------------------------------------------------

std::expected<void, std::string> Shell::show(const std::string& label) {
  return on_view(*impl_, label, [](View& v) { gtk_widget_show_all(v.window); });
}

std::expected<void, std::string> Shell::hide(const std::string& label) {
  return on_view(*impl_, label, [](View& v) { gtk_widget_hide(v.window); });
}

std::expected<void, std::string> Shell::focus(const std::string& label) {
  return on_view(*impl_, label, [](View& v) {
    gtk_window_present(GTK_WINDOW(v.window));
    gtk_widget_grab_focus(GTK_WIDGET(v.web_view));
  });
}

std::expected<void, std::string> Shell::unminimise(const std::string& label) {
  return on_view(*impl_, label, [](View& v) { gtk_window_deiconify(GTK_WINDOW(v.window)); });
}

std::expected<bool, std::string> Shell::is_visible(const std::string& label) const {
  return on_view(*impl_, label,
                 [](View& v) { return static_cast<bool>(gtk_widget_get_visible(v.window)); });
}

std::expected<bool, std::string> Shell::is_focused(const std::string& label) const {
  return on_view(*impl_, label, [](View& v) {
    return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(v.window)));
  });
}

std::expected<void, std::string> Shell::close(const std::string& label) {
  return on_view(*impl_, label, [](View& v) { gtk_window_close(GTK_WINDOW(v.window)); });
}

std::expected<void, std::string> Shell::destroy(const std::string& label) {
  return on_view(*impl_, label, [](View& v) { gtk_widget_destroy(v.window); });
}

std::optional<Shell::WorkArea> Shell::monitor_work_area(const std::string& label) const {
  View* v = impl_->find(label);
  if (!v) return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(v->window);
  if (!window) return std::nullopt;
  return work_area_of(gdk_display_get_monitor_at_window(gtk_widget_get_display(v->window), window));
}

std::optional<Shell::WorkArea> Shell::primary_work_area(const std::string& label) const {
  View* v = impl_->find(label);
  GdkDisplay* display = v ? gtk_widget_get_display(v->window) : gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0)
    monitor = gdk_display_get_monitor(display, 0);
  return work_area_of(monitor);
}

std::optional<Shell::Sizes> Shell::window_sizes(const std::string& label) const {
  View* v = impl_->find(label);
  if (!v) return std::nullopt;
  GdkWindow* window = gtk_widget_get_window(v->window);
  if (!window || !gtk_widget_get_mapped(v->window)) return std::nullopt;
  GdkRectangle frame;
  gdk_window_get_frame_extents(window, &frame);
  int w = 0, h = 0;
  gtk_window_get_size(GTK_WINDOW(v->window), &w, &h);
  double scale = gdk_window_get_scale_factor(window);
  return Sizes{frame.width * scale, frame.height * scale, w * scale, h * scale};
}

std::expected<void, std::string> Shell::set_inner_size(const std::string& label, double w,
                                                       double h) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  gtk_window_resize(GTK_WINDOW(v->window), std::max(1, static_cast<int>(std::lround(w))),
                    std::max(1, static_cast<int>(std::lround(h))));
  return {};
}

std::expected<void, std::string> Shell::set_outer_position(const std::string& label, int32_t x,
                                                           int32_t y) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  GdkWindow* window = gtk_widget_get_window(v->window);
  int scale = window ? gdk_window_get_scale_factor(window) : 1;
  gtk_window_move(GTK_WINDOW(v->window), x / scale, y / scale);
  return {};
}

std::expected<void, std::string> Shell::start_dragging(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  if (!gtk_widget_get_visible(v->window)) return std::unexpected("The window is not shown.");
  GdkDisplay* display = gtk_widget_get_display(v->window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  unsigned button = v->press_button ? v->press_button : GDK_BUTTON_PRIMARY;
  uint32_t time = v->press_time ? v->press_time : GDK_CURRENT_TIME;
  gtk_window_begin_move_drag(GTK_WINDOW(v->window), static_cast<int>(button), x, y, time);
  return {};
}

}  // namespace shell
