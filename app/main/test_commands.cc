// Commands of the test program only: they let the end-to-end tests exercise
// the bridge (round trips on every kind, argument checks, channel floods)
// without depending on any feature command; and they let them look into the
// windows as the user sees them (frames, focus, the page of a remote window).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "app/main/dispatcher.h"
#include "app/review/browser/find.h"
#include "shell/app.h"
#include "shell/gobject.h"
#include "shell/runtime.h"

namespace studio {

namespace {

shell::Result echo(const shell::Args& args, const shell::CallContext& context) {
  shell::json out = args.raw();
  out["window"] = context.window;
  return out;
}

shell::Result echo_thread(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(value, args.u16("value"));
  std::hash<std::thread::id> h;
  return shell::json{{"value", value}, {"thread", h(std::this_thread::get_id())}};
}

shell::Result fail(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(message, args.text("message"));
  return std::unexpected(message);
}

shell::Result flood(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(count, args.u32("count"));
  SHELL_TRY(channel, args.channel("onMessage"));
  std::thread([count, channel] {
    for (uint32_t i = 0; i < count; ++i) channel.send(i);
    channel.send("done");
  }).detach();
  return shell::json(count);
}

shell::Result windows(const shell::Args&, const shell::CallContext&) {
  shell::Shell* app = shell::Shell::current();
  return app ? shell::json(app->window_labels()) : shell::json::array();
}

shell::json rect(const GdkRectangle& r, int scale) {
  return {{"x", r.x * scale},
          {"y", r.y * scale},
          {"width", r.width * scale},
          {"height", r.height * scale}};
}

// Where window `label` is: its frame and the monitor GDK puts it on, in
// physical pixels.
shell::Result frame(shell::Shell& app, const std::string& label) {
  GtkWidget* widget = app.native_window(label);
  GdkWindow* window = widget ? gtk_widget_get_window(widget) : nullptr;
  if (!window) return std::unexpected("The window " + label + " is not realised.");
  int scale = gdk_window_get_scale_factor(window);
  GdkRectangle outer, geometry, work;
  gdk_window_get_frame_extents(window, &outer);
  GdkMonitor* monitor = gdk_display_get_monitor_at_window(gtk_widget_get_display(widget), window);
  gdk_monitor_get_geometry(monitor, &geometry);
  gdk_monitor_get_workarea(monitor, &work);
  const char* model = gdk_monitor_get_model(monitor);
  return shell::json{{"frame", rect(outer, scale)},
                     {"monitor",
                      {{"name", model ? model : ""},
                       {"geometry", rect(geometry, scale)},
                       {"workArea", rect(work, scale)}}}};
}

// Runs a script in the page of window `label` (a remote page too, which has
// no bridge) and answers {value, uri}: the script's value as JSON and the
// page's address once it has run.
shell::Result page_eval(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(label, args.text("label"));
  SHELL_TRY(script, args.text("script"));
  using Done = std::promise<shell::Result>;
  auto done = std::make_shared<Done>();
  auto answer = done->get_future();
  shell::run_on_main([label, script, done] {
    shell::Shell* app = shell::Shell::current();
    GtkWidget* window = app ? app->native_window(label) : nullptr;
    GtkWidget* child = window && GTK_IS_BIN(window) ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
    if (!child || !WEBKIT_IS_WEB_VIEW(child)) {
      done->set_value(std::unexpected("The window " + label + " has no web view."));
      return;
    }
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(child), script.c_str(), -1, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<Done>> held(static_cast<std::shared_ptr<Done>*>(data));
          auto* view = WEBKIT_WEB_VIEW(source);
          shell::GErr error;
          shell::GRef<JSCValue> value(
              webkit_web_view_evaluate_javascript_finish(view, result, error.out()));
          if (!value) {
            std::string message = error ? error.message() : "The script failed.";
            (*held)->set_value(std::unexpected(message));
            return;
          }
          shell::GStr text(jsc_value_is_undefined(value.get()) ? nullptr
                                                               : jsc_value_to_json(value.get(), 0));
          shell::json parsed =
              text ? shell::json::parse(text.get(), nullptr, false) : shell::json(nullptr);
          const char* uri = webkit_web_view_get_uri(view);
          (*held)->set_value(shell::json{{"value", parsed}, {"uri", uri ? uri : ""}});
        },
        new std::shared_ptr<Done>(done));
  });
  if (answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
    return std::unexpected("The script did not answer in time.");
  try {
    return answer.get();
  } catch (const std::future_error&) {
    // The main loop ended first and dropped the work unrun.
    return std::unexpected(std::string("The application is closing."));
  }
}

shell::Result window_action(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(label, args.text("label"));
  SHELL_TRY(action, args.text("action"));
  shell::Shell* app = shell::Shell::current();
  if (!app) return std::unexpected("no shell");
  std::expected<void, std::string> r;
  if (action == "show")
    r = app->show(label);
  else if (action == "hide")
    r = app->hide(label);
  else if (action == "close")
    r = app->close(label);
  else if (action == "focus")
    r = app->focus(label);
  else if (action == "visible" || action == "focused") {
    auto answer = action == "visible" ? app->is_visible(label) : app->is_focused(label);
    if (!answer) return std::unexpected(answer.error());
    return shell::json(*answer);
  } else if (action == "move") {
    SHELL_TRY(x, args.i64("x"));
    SHELL_TRY(y, args.i64("y"));
    r = app->set_outer_position(label, static_cast<int32_t>(x), static_cast<int32_t>(y));
  } else if (action == "frame") {
    return frame(*app, label);
  } else
    return std::unexpected(
        args.error("action", "show, hide, close, focus, move, frame, visible or focused"));
  if (!r) return std::unexpected(r.error());
  return nullptr;
}

// Makes the program at `path` the only review browser there is (the tests
// give a wrapper of Debian's chromium).
shell::Result review_browser(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(path, args.text("path"));
  browser::set_candidates({{"Chromium", {path}}});
  return nullptr;
}

}  // namespace

std::span<const Command> test_commands() {
  static const Command commands[] = {
      {"test_echo", Kind::quick, echo},
      {"test_thread_quick", Kind::quick, echo_thread},
      {"test_thread_task", Kind::task, echo_thread},
      {"test_thread_blocking", Kind::blocking, echo_thread},
      {"test_fail", Kind::task, fail},
      {"test_flood", Kind::quick, flood},
      {"test_windows", Kind::quick, windows},
      {"test_window", Kind::quick, window_action},
      {"test_page_eval", Kind::task, page_eval},
      {"test_review_browser", Kind::quick, review_browser},
  };
  return commands;
}

}  // namespace studio
