#include "shell/facilities/window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <string>
#include <vector>

#include "app-config/context.h"
#include "shell/app.h"

namespace shell::window {

namespace {

using Answer = FacilityAnswer;

// The calling window, or the answer's error when it is gone.
GtkWindow* window_of(Shell& shell, const FacilityCall& call, const Answer& answer) {
  GtkWidget* w = shell.native_window(call.caller.window);
  if (!w) answer(std::unexpected("There is no window " + call.caller.window + "."));
  return w ? GTK_WINDOW(w) : nullptr;
}

const studio::WindowConfig& config_of(Shell& shell, const std::string& label) {
  static const studio::WindowConfig defaults;
  for (const auto& w : shell.context().config.windows)
    if (w.label == label) return w;
  return defaults;
}

GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : static_cast<GdkWindowState>(0);
}

json point(double x, double y) { return {{"x", std::lround(x)}, {"y", std::lround(y)}}; }
json size(double w, double h) { return {{"width", std::lround(w)}, {"height", std::lround(h)}}; }

json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int scale = gdk_monitor_get_scale_factor(m);
  const char* model = gdk_monitor_get_model(m);
  return {{"name", model ? json(model) : json(nullptr)},
          {"position", point(geo.x * scale, geo.y * scale)},
          {"size", size(geo.width * scale, geo.height * scale)},
          {"workArea",
           {{"position", point(work.x * scale, work.y * scale)},
            {"size", size(work.width * scale, work.height * scale)}}},
          {"scaleFactor", scale}};
}

// --- actions -------------------------------------------------------------------

void result(const std::expected<void, std::string>& r, const Answer& answer) {
  if (r) answer(json(nullptr));
  else answer(std::unexpected(r.error()));
}

void show(Shell& shell, const Args&, const FacilityCall& call, Answer answer) {
  result(shell.show(call.caller.window), answer);
}
void hide(Shell& shell, const Args&, const FacilityCall& call, Answer answer) {
  result(shell.hide(call.caller.window), answer);
}
void set_focus(Shell& shell, const Args&, const FacilityCall& call, Answer answer) {
  result(shell.focus(call.caller.window), answer);
}
void close(Shell& shell, const Args&, const FacilityCall& call, Answer answer) {
  result(shell.close(call.caller.window), answer);
}
void start_dragging(Shell& shell, const Args&, const FacilityCall& call, Answer answer) {
  result(shell.start_dragging(call.caller.window), answer);
}
void minimize(Shell& shell, const Args&, const FacilityCall& call, Answer answer) {
  GtkWindow* w = window_of(shell, call, answer);
  if (!w) return;
  if (config_of(shell, call.caller.window).minimisable) gtk_window_iconify(w);
  answer(json(nullptr));
}

bool can_maximise(Shell& shell, const std::string& label, GtkWindow* w) {
  return config_of(shell, label).maximisable && gtk_window_get_resizable(w);
}

// A window that is not maximisable is left as it is.
void maximize(Shell& shell, const Args&, const FacilityCall& call, Answer answer) {
  GtkWindow* w = window_of(shell, call, answer);
  if (!w) return;
  if (can_maximise(shell, call.caller.window, w)) gtk_window_maximize(w);
  answer(json(nullptr));
}
void toggle_maximize(Shell& shell, const Args&, const FacilityCall& call, Answer answer) {
  GtkWindow* w = window_of(shell, call, answer);
  if (!w) return;
  if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
  else if (can_maximise(shell, call.caller.window, w)) gtk_window_maximize(w);
  answer(json(nullptr));
}
void set_title(Shell& shell, const Args& args, const FacilityCall& call, Answer answer) {
  auto title = args.text("value");
  if (!title) return answer(std::unexpected(title.error()));
  GtkWindow* w = window_of(shell, call, answer);
  if (!w) return;
  gtk_window_set_title(w, title->c_str());
  answer(json(nullptr));
}

// --- queries ---------------------------------------------------------------------

template <typename F>
void query(Shell& shell, const FacilityCall& call, const Answer& answer, F&& f) {
  if (GtkWindow* w = window_of(shell, call, answer)) answer(json(f(w)));
}

#define WINDOW_QUERY(fn, expr)                                                     \
  void fn(Shell& shell, const Args&, const FacilityCall& call, Answer answer) {    \
    [[maybe_unused]] const std::string& label = call.caller.window;                \
    query(shell, call, answer, [&]([[maybe_unused]] GtkWindow* w) -> json { return (expr); }); \
  }

WINDOW_QUERY(title, json(gtk_window_get_title(w) ? gtk_window_get_title(w) : ""))
WINDOW_QUERY(scale_factor, json(gtk_widget_get_scale_factor(GTK_WIDGET(w))))
WINDOW_QUERY(is_fullscreen, json((state_of(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0))
WINDOW_QUERY(is_minimized, json((state_of(w) & GDK_WINDOW_STATE_ICONIFIED) != 0))
WINDOW_QUERY(is_maximized, json(gtk_window_is_maximized(w) != FALSE))
WINDOW_QUERY(is_focused, json(gtk_window_is_active(w) != FALSE))
WINDOW_QUERY(is_decorated, json(gtk_window_get_decorated(w) != FALSE))
WINDOW_QUERY(is_resizable, json(gtk_window_get_resizable(w) != FALSE))
WINDOW_QUERY(is_maximizable, json(can_maximise(shell, label, w)))
WINDOW_QUERY(is_minimizable, json(config_of(shell, label).minimisable))
WINDOW_QUERY(is_closable, json(gtk_window_get_deletable(w) != FALSE))
WINDOW_QUERY(is_visible, json(gtk_widget_get_visible(GTK_WIDGET(w)) != FALSE))
WINDOW_QUERY(is_enabled, json(gtk_widget_get_sensitive(GTK_WIDGET(w)) != FALSE))
WINDOW_QUERY(is_always_on_top, json((state_of(w) & GDK_WINDOW_STATE_ABOVE) != 0))

json theme_of(GtkWindow*) {
  gboolean dark = FALSE;
  if (GtkSettings* s = gtk_settings_get_default())
    g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}
WINDOW_QUERY(theme, theme_of(w))

json inner_position_of(GtkWindow* w) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  int x = 0, y = 0;
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w)); g && gtk_widget_get_visible(GTK_WIDGET(w)))
    gdk_window_get_origin(g, &x, &y);
  else
    gtk_window_get_position(w, &x, &y);
  return point(x * scale, y * scale);
}
WINDOW_QUERY(inner_position, inner_position_of(w))

GdkRectangle frame_of(GtkWindow* w) {
  GdkRectangle r{0, 0, 0, 0};
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  if (g && gtk_widget_get_visible(GTK_WIDGET(w))) {
    gdk_window_get_frame_extents(g, &r);
  } else {
    gtk_window_get_position(w, &r.x, &r.y);
    gtk_window_get_size(w, &r.width, &r.height);
  }
  return r;
}
json outer_position_of(GtkWindow* w) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  GdkRectangle r = frame_of(w);
  return point(r.x * scale, r.y * scale);
}
WINDOW_QUERY(outer_position, outer_position_of(w))

json inner_size_of(GtkWindow* w) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  return size(width * scale, height * scale);
}
WINDOW_QUERY(inner_size, inner_size_of(w))

json outer_size_of(GtkWindow* w) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  GdkRectangle r = frame_of(w);
  return size(r.width * scale, r.height * scale);
}
WINDOW_QUERY(outer_size, outer_size_of(w))

json current_monitor_of(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  return monitor_json(g ? gdk_display_get_monitor_at_window(d, g) : gdk_display_get_monitor(d, 0));
}
WINDOW_QUERY(current_monitor, current_monitor_of(w))

json primary_monitor_of(GtkWindow* w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  return monitor_json(m ? m : gdk_display_get_monitor(d, 0));
}
WINDOW_QUERY(primary_monitor, primary_monitor_of(w))

json available_monitors_of(GtkWindow* w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  json out = json::array();
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
    out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
  return out;
}
WINDOW_QUERY(available_monitors, available_monitors_of(w))

json cursor_position_of(GtkWindow* w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  int x = 0, y = 0;
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  return point(x * scale, y * scale);
}
WINDOW_QUERY(cursor_position, cursor_position_of(w))

#undef WINDOW_QUERY

std::expected<double, std::string> number(const Args& args, const char* key) {
  const json& raw = args.raw();
  auto it = raw.find(key);
  if (it == raw.end() || !it->is_number()) return std::unexpected(args.error(key, "a number"));
  return it->get<double>();
}

void monitor_from_point(Shell& shell, const Args& args, const FacilityCall& call, Answer answer) {
  auto x = number(args, "x");
  if (!x) return answer(std::unexpected(x.error()));
  auto y = number(args, "y");
  if (!y) return answer(std::unexpected(y.error()));
  GtkWindow* w = window_of(shell, call, answer);
  if (!w) return;
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  int lx = static_cast<int>(*x / scale), ly = static_cast<int>(*y / scale);
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle geo;
    gdk_monitor_get_geometry(m, &geo);
    if (lx >= geo.x && lx < geo.x + geo.width && ly >= geo.y && ly < geo.y + geo.height)
      return answer(monitor_json(m));
  }
  answer(json(nullptr));
}

void get_all_windows(Shell& shell, const Args&, const FacilityCall&, Answer answer) {
  answer(json(shell.window_labels()));
}

// Operations of other systems' windows.
void not_available(Shell&, const Args& args, const FacilityCall&, Answer answer) {
  answer(std::unexpected(args.command() + " is not available on this system."));
}

}  // namespace

std::span<const Facility> facilities() {
  static const std::vector<Facility> table = {
      {"window.get_all", get_all_windows},
      {"window.title", title},
      {"window.theme", theme},
      {"window.scale_factor", scale_factor},
      {"window.inner_position", inner_position},
      {"window.outer_position", outer_position},
      {"window.inner_size", inner_size},
      {"window.outer_size", outer_size},
      {"window.is_fullscreen", is_fullscreen},
      {"window.is_minimized", is_minimized},
      {"window.is_maximized", is_maximized},
      {"window.is_focused", is_focused},
      {"window.is_decorated", is_decorated},
      {"window.is_resizable", is_resizable},
      {"window.is_maximizable", is_maximizable},
      {"window.is_minimizable", is_minimizable},
      {"window.is_closable", is_closable},
      {"window.is_visible", is_visible},
      {"window.is_enabled", is_enabled},
      {"window.is_always_on_top", is_always_on_top},
      {"window.current_monitor", current_monitor},
      {"window.primary_monitor", primary_monitor},
      {"window.monitor_from_point", monitor_from_point},
      {"window.available_monitors", available_monitors},
      {"window.cursor_position", cursor_position},
      {"window.activity_name", not_available},
      {"window.scene_identifier", not_available},
      {"window.show", show},
      {"window.hide", hide},
      {"window.close", close},
      {"window.minimize", minimize},
      {"window.maximize", maximize},
      {"window.toggle_maximize", toggle_maximize},
      {"window.set_focus", set_focus},
      {"window.set_title", set_title},
      {"window.start_dragging", start_dragging},
  };
  return table;
}

}  // namespace shell::window
