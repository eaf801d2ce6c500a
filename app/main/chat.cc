#include "app/main/chat.h"

#include <gio/gio.h>

#include "app/config/settings.h"
#include "app/main/placement.h"
#include "app/main/signin.h"
#include "shell/app.h"
#include "shell/scope.h"

namespace studio {

namespace {

constexpr double kWidth = 440, kHeight = 700;

}  // namespace

// The web only: no redirect scheme of its own, so nothing counts as a callback.
bool chat_navigation_filter(const std::string& url) {
  return classify_navigation(url, "") == Navigation::allow;
}

// A quick command: it runs on the main thread, where the windows live.
shell::Result open_chat(const shell::Args&, const shell::CallContext&) {
  shell::Shell* running = shell::Shell::current();
  if (!running) return std::unexpected(std::string("The application is closing."));
  shell::Shell& app = *running;
  if (app.has_window("chat")) {
    (void)app.unminimise("chat");
    (void)app.show("chat");
    if (auto focused = app.focus("chat"); !focused) return std::unexpected(focused.error());
    return nullptr;
  }
  std::string url(build_settings().support_chat_url);
  if (auto parsed = shell::parse_url(url); !parsed) return std::unexpected(parsed.error());

  shell::RemoteWindowOptions options;
  options.label = "chat";
  options.url = url;
  options.title = "Chat with Tarnwick";
  options.width = kWidth;
  options.height = kHeight;
  options.min_width = 360;
  options.min_height = 480;
  options.visible = false;
  options.navigation_filter = chat_navigation_filter;
  options.on_new_window = [](const std::string& target) {
    // A page that opens a window hands it to the default browser.
    if (chat_navigation_filter(target))
      g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
  };
  options.on_event = [](shell::WindowEvent event) {
    if (event != shell::WindowEvent::close_requested) return false;
    if (shell::Shell* a = shell::Shell::current()) (void)a->hide("chat");
    return true;  // the close is cancelled: the window is only hidden
  };
  if (auto made = app.create_remote_window(std::move(options)); !made)
    return std::unexpected(made.error());
  fit_on_screen(app, "chat", kWidth, kHeight);
  (void)app.show("chat");
  (void)app.focus("chat");
  return nullptr;
}

}  // namespace studio
