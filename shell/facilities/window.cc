/*
 * Implements the `window.*` operations as a table of handlers, nearly all of which act on the
 * window the call came from. The plain actions pass its label to the shell, while the others
 * resolve it to a `GtkWindow` first and fail if it is gone. GTK measures in logical pixels, so
 * positions and sizes are multiplied by the integer scale factor on the way out, and
 * `monitor_from_point` divides by it on the way in. The table is built once and handed out as a
 * span.
 */
#include "shell/facilities/window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <string>
#include <vector>

#include "shell/app.h"
#include "shell/config.h"

namespace shell::window {

namespace {

// The calling window, or the error when it is gone.
std::expected<GtkWindow*, std::string> window_of(Shell& shell, const FacilityCall& call) {
  // The lookup is made anew on each call, because the window may have been closed since the page
  // sent its request.
  GtkWidget* w = shell.native_window(call.caller.window);
  if (!w) return std::unexpected("There is no window " + call.caller.window + ".");
  return GTK_WINDOW(w);
}

// Returns a reference to the configured entry, or to the static defaults for a window that has no
// entry under its label. The defaults are static so that this reference stays valid after the
// return.
const WindowConfig& config_of(Shell& shell, const std::string& label) {
  static const WindowConfig defaults;
  for (const auto& w : shell.context().config.windows)
    if (w.label == label) return w;
  return defaults;
}

// A window that is not yet realized has no `GdkWindow`; it reports no flags, so the queries built
// on this answer false rather than fail.
GdkWindowState state_of(GtkWindow* w) {
  GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
  return g ? gdk_window_get_state(g) : static_cast<GdkWindowState>(0);
}

// Rounds to whole pixels, with halves going away from zero: 10.5 becomes 11.
json point(double x, double y) { return {{"x", std::lround(x)}, {"y", std::lround(y)}}; }
json size(double w, double h) { return {{"width", std::lround(w)}, {"height", std::lround(h)}}; }

// A null monitor becomes JSON null, so callers can pass on a failed lookup untested. Geometry and
// work area are scaled by the monitor's own factor: at scale 2, a monitor at x 1920 that is 1280
// wide is reported at 3840 with width 2560.
json monitor_json(GdkMonitor* m) {
  if (!m) return nullptr;
  GdkRectangle geo, work;
  gdk_monitor_get_geometry(m, &geo);
  gdk_monitor_get_workarea(m, &work);
  int scale = gdk_monitor_get_scale_factor(m);
  // GDK may not know the model, in which case the name is null.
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

Result done(const std::expected<void, std::string>& r) {
  SHELL_CHECK(r);
  return json(nullptr);
}

// This and the next four actions go by label through the shell, so a missing window is for the
// shell to report, not `window_of`.
Result show(Shell& shell, const Args&, const FacilityCall& call) {
  return done(shell.show(call.caller.window));
}
Result hide(Shell& shell, const Args&, const FacilityCall& call) {
  return done(shell.hide(call.caller.window));
}
Result set_focus(Shell& shell, const Args&, const FacilityCall& call) {
  return done(shell.focus(call.caller.window));
}
Result close(Shell& shell, const Args&, const FacilityCall& call) {
  return done(shell.close(call.caller.window));
}
Result start_dragging(Shell& shell, const Args&, const FacilityCall& call) {
  return done(shell.start_dragging(call.caller.window));
}
Result minimize(Shell& shell, const Args&, const FacilityCall& call) {
  SHELL_TRY(w, window_of(shell, call));
  // A window configured as not minimisable is left alone, and the page still gets a normal null
  // answer.
  if (config_of(shell, call.caller.window).minimisable) gtk_window_iconify(w);
  return json(nullptr);
}

// Needs both the configured permission and the window's present resizability, so the answer can
// change while the window is open. `is_maximizable` uses the same test, which keeps the query in
// step with what the actions do.
bool can_maximise(Shell& shell, const std::string& label, GtkWindow* w) {
  return config_of(shell, label).maximisable && gtk_window_get_resizable(w);
}

// A window that is not maximisable is left as it is.
Result maximize(Shell& shell, const Args&, const FacilityCall& call) {
  SHELL_TRY(w, window_of(shell, call));
  if (can_maximise(shell, call.caller.window, w)) gtk_window_maximize(w);
  return json(nullptr);
}
Result toggle_maximize(Shell& shell, const Args&, const FacilityCall& call) {
  SHELL_TRY(w, window_of(shell, call));
  // Restoring comes first and skips the permission test, so a window that is already maximized can
  // be restored even if it may not be maximized again.
  if (gtk_window_is_maximized(w))
    gtk_window_unmaximize(w);
  else if (can_maximise(shell, call.caller.window, w))
    gtk_window_maximize(w);
  return json(nullptr);
}
Result set_title(Shell& shell, const Args& args, const FacilityCall& call) {
  // The argument is read before the window is looked up, so a bad value is the error reported when
  // both are wrong.
  SHELL_TRY(title, args.text("value"));
  SHELL_TRY(w, window_of(shell, call));
  gtk_window_set_title(w, title.c_str());
  return json(nullptr);
}

// --- queries ---------------------------------------------------------------------

#define WINDOW_QUERY(fn, expr)                                      \
  Result fn(Shell& shell, const Args&, const FacilityCall& call) {  \
    [[maybe_unused]] const std::string& label = call.caller.window; \
    SHELL_TRY(w, window_of(shell, call));                           \
    (void)w;                                                        \
    return json(expr);                                              \
  }

// Each line here defines a handler that resolves the calling window and answers with its
// expression, in which `w` and `label` are in scope. GTK returns null for a window without a
// title, and that becomes an empty string.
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
  // GTK keeps this preference for the whole application, so the answer does not depend on the
  // window. It stays at light when there are no settings to read.
  gboolean dark = FALSE;
  if (GtkSettings* s = gtk_settings_get_default())
    g_object_get(s, "gtk-application-prefer-dark-theme", &dark, nullptr);
  return dark ? "dark" : "light";
}
WINDOW_QUERY(theme, theme_of(w))

json inner_position_of(GtkWindow* w) {
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  int x = 0, y = 0;
  // The origin of the `GdkWindow` is where the content starts on the screen, and is asked for only
  // while the window is visible. Otherwise GTK's own record of the position is used.
  if (GdkWindow* g = gtk_widget_get_window(GTK_WIDGET(w));
      g && gtk_widget_get_visible(GTK_WIDGET(w)))
    gdk_window_get_origin(g, &x, &y);
  else
    gtk_window_get_position(w, &x, &y);
  return point(x * scale, y * scale);
}
WINDOW_QUERY(inner_position, inner_position_of(w))

GdkRectangle frame_of(GtkWindow* w) {
  // Gives the outer rectangle in logical pixels to both the position and the size query, so the
  // two follow the same rule. A visible window includes the window manager's frame; a hidden one
  // has no frame to measure and falls back on GTK's position and size.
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
  // This size leaves out the window manager's frame, which `frame_of` includes for a visible
  // window.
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
  // Without a `GdkWindow` there is no place to look up, so the first monitor stands in. If there
  // are no monitors the lookup gives null, and the answer is null.
  return monitor_json(g ? gdk_display_get_monitor_at_window(d, g) : gdk_display_get_monitor(d, 0));
}
WINDOW_QUERY(current_monitor, current_monitor_of(w))

json primary_monitor_of(GtkWindow* w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  // A display need not have a primary monitor; the first one is then reported.
  return monitor_json(m ? m : gdk_display_get_monitor(d, 0));
}
WINDOW_QUERY(primary_monitor, primary_monitor_of(w))

json available_monitors_of(GtkWindow* w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  json out = json::array();
  // The list follows GDK's index order and is empty when no monitor is connected.
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
    out.push_back(monitor_json(gdk_display_get_monitor(d, i)));
  return out;
}
WINDOW_QUERY(available_monitors, available_monitors_of(w))

json cursor_position_of(GtkWindow* w) {
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  int x = 0, y = 0;
  // A seat may have no pointer device, and the position then stays at 0, 0.
  if (pointer) gdk_device_get_position(pointer, nullptr, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  return point(x * scale, y * scale);
}
WINDOW_QUERY(cursor_position, cursor_position_of(w))

#undef WINDOW_QUERY

std::expected<double, std::string> number(const Args& args, const char* key) {
  // Accepts whole and fractional JSON numbers. A missing key and a wrong type, such as the string
  // "12", give the same error, which names the key.
  const json& raw = args.raw();
  auto it = raw.find(key);
  if (it == raw.end() || !it->is_number()) return std::unexpected(args.error(key, "a number"));
  return it->get<double>();
}

Result monitor_from_point(Shell& shell, const Args& args, const FacilityCall& call) {
  SHELL_TRY(x, number(args, "x"));
  SHELL_TRY(y, number(args, "y"));
  SHELL_TRY(w, window_of(shell, call));
  GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
  // Brings the point back to the logical units of GDK's monitor geometry: x 3000 at scale 2
  // becomes 1500.
  int lx = static_cast<int>(x / scale), ly = static_cast<int>(y / scale);
  for (int i = 0; i < gdk_display_get_n_monitors(d); ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle geo;
    gdk_monitor_get_geometry(m, &geo);
    // The right and bottom edges are excluded, so a point on a shared border matches one monitor:
    // with monitors at 0 and 1920, each 1920 wide, x 1919 is on the first and 1920 on the second.
    if (lx >= geo.x && lx < geo.x + geo.width && ly >= geo.y && ly < geo.y + geo.height)
      return monitor_json(m);
  }
  // A point outside every monitor is a normal result, answered with null rather than an error.
  return json(nullptr);
}

// Does not resolve the calling window, since the list of labels comes from the shell.
Result get_all_windows(Shell& shell, const Args&, const FacilityCall&) {
  return json(shell.window_labels());
}

}  // namespace

std::span<const Facility> facilities() {
  // Static, so the returned span stays valid for the life of the program; the table is filled on
  // the first call. A new handler can be reached only once it has an entry here.
  static const std::vector<Facility> table = {
      {"window.get_all", quick(get_all_windows)},
      {"window.title", quick(title)},
      {"window.theme", quick(theme)},
      {"window.scale_factor", quick(scale_factor)},
      {"window.inner_position", quick(inner_position)},
      {"window.outer_position", quick(outer_position)},
      {"window.inner_size", quick(inner_size)},
      {"window.outer_size", quick(outer_size)},
      {"window.is_fullscreen", quick(is_fullscreen)},
      {"window.is_minimized", quick(is_minimized)},
      {"window.is_maximized", quick(is_maximized)},
      {"window.is_focused", quick(is_focused)},
      {"window.is_decorated", quick(is_decorated)},
      {"window.is_resizable", quick(is_resizable)},
      {"window.is_maximizable", quick(is_maximizable)},
      {"window.is_minimizable", quick(is_minimizable)},
      {"window.is_closable", quick(is_closable)},
      {"window.is_visible", quick(is_visible)},
      {"window.is_enabled", quick(is_enabled)},
      {"window.is_always_on_top", quick(is_always_on_top)},
      {"window.current_monitor", quick(current_monitor)},
      {"window.primary_monitor", quick(primary_monitor)},
      {"window.monitor_from_point", quick(monitor_from_point)},
      {"window.available_monitors", quick(available_monitors)},
      {"window.cursor_position", quick(cursor_position)},
      {"window.activity_name", quick(not_available)},
      {"window.scene_identifier", quick(not_available)},
      {"window.show", quick(show)},
      {"window.hide", quick(hide)},
      {"window.close", quick(close)},
      {"window.minimize", quick(minimize)},
      {"window.maximize", quick(maximize)},
      {"window.toggle_maximize", quick(toggle_maximize)},
      {"window.set_focus", quick(set_focus)},
      {"window.set_title", quick(set_title)},
      {"window.start_dragging", quick(start_dragging)},
  };
  return table;
}

}  // namespace shell::window
