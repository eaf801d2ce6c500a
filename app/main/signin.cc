#include "app/main/signin.h"

#include <gio/gio.h>

#include <atomic>
#include <memory>

#include "app/main/placement.h"
#include "shell/app.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"
#include "shell/scope.h"
#include "shell/text.h"

namespace studio {

namespace {

constexpr double kWidth = 520, kHeight = 760;
constexpr std::string_view kPrefix = "sign-in";

// The number of the newest sign-in window (0: none yet in this run).
std::atomic<uint64_t> SIGN_IN{0};

bool scheme_char(char c, bool first) {
  bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

}  // namespace

std::string sign_in_label(uint64_t n) { return std::string(kPrefix) + "-" + std::to_string(n); }

bool is_sign_in_label(std::string_view label) { return label.starts_with(kPrefix); }

std::expected<void, std::string> check_sign_in_url(const std::string& url) {
  SHELL_TRY(uri, shell::parse_url(url));
  // The shell's rule for the web: https with a host.
  if (!shell::is_https(uri.get())) return std::unexpected("Not a web address: " + url);
  if (shell::has_credentials(uri.get()))
    return std::unexpected("The sign-in address must not carry a user name or password.");
  return {};
}

std::expected<void, std::string> check_redirect_scheme(const std::string& scheme) {
  bool valid = !scheme.empty();
  for (size_t i = 0; valid && i < scheme.size(); ++i) valid = scheme_char(scheme[i], i == 0);
  if (!valid) return std::unexpected("Not a redirect scheme: \"" + scheme + "\"");
  if (const std::string lower = shell::lower(scheme); lower == "https" || lower == "http")
    return std::unexpected("Not a redirect scheme: \"" + scheme + "\" is a web scheme");
  return {};
}

Navigation classify_navigation(const std::string& url, std::string_view scheme) {
  auto uri = shell::parse_url(url);
  if (!uri) return Navigation::refuse;
  if (g_uri_get_scheme(uri->get()) == scheme) return Navigation::callback;  // lower case
  return shell::is_https(uri->get()) ? Navigation::allow : Navigation::refuse;
}

void close_sign_in_windows(shell::Shell& app) {
  for (const std::string& label : app.window_labels())
    if (is_sign_in_label(label)) (void)app.close(label);
}

shell::Result sign_in_window(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(url, args.text("url"));
  SHELL_TRY(scheme, args.text("scheme"));
  if (auto ok = check_sign_in_url(url); !ok) return std::unexpected(ok.error());
  if (auto ok = check_redirect_scheme(scheme); !ok) return std::unexpected(ok.error());

  shell::Shell* running = shell::Shell::current();
  if (!running) return std::unexpected(std::string("The application is closing."));
  shell::Shell& app = *running;
  // Numbered on the main thread, where the windows live, so the newest
  // number is always the newest window; the counter holds n before the
  // older windows close, so they close without an event.
  const uint64_t n = SIGN_IN.fetch_add(1) + 1;
  close_sign_in_windows(app);
  auto called_back = std::make_shared<std::atomic<bool>>(false);
  const std::string label = sign_in_label(n);

  shell::RemoteWindowOptions options;
  options.label = label;
  options.url = url;
  options.title = "Sign in with Shopify";
  options.width = kWidth;
  options.height = kHeight;
  options.visible = false;
  options.ephemeral = true;
  options.navigation_filter = [scheme, label, called_back](const std::string& target) {
    Navigation what = classify_navigation(target, scheme);
    if (what != Navigation::callback) return what == Navigation::allow;
    called_back->store(true);
    shell::Shell* a = shell::Shell::current();
    if (!a) return false;
    a->emit("auth-window-callback", target);
    // Closed on a later turn of the main loop, after the event and after
    // this navigation has been refused.
    shell::later_on_main([label] {
      if (shell::Shell* s = shell::Shell::current(); s && s->has_window(label))
        (void)s->close(label);
    });
    return false;
  };
  options.on_new_window = [](const std::string& target) {
    // A page that opens a window hands it to the default browser.
    if (classify_navigation(target, "") == Navigation::allow)
      g_app_info_launch_default_for_uri(target.c_str(), nullptr, nullptr);
  };
  options.on_event = [called_back, n](shell::WindowEvent event) {
    if (event != shell::WindowEvent::destroyed) return false;
    if (!called_back->load() && SIGN_IN.load() == n)
      if (shell::Shell* a = shell::Shell::current()) a->emit("auth-window-closed", nullptr);
    return false;
  };
  if (auto made = app.create_remote_window(std::move(options)); !made)
    return std::unexpected(made.error());
  fit_on_screen(app, label, kWidth, kHeight);
  (void)app.show(label);
  (void)app.focus(label);
  return nullptr;
}

shell::Result sign_in_window_close(const shell::Args&, const shell::CallContext&) {
  if (shell::Shell* app = shell::Shell::current()) close_sign_in_windows(*app);
  return nullptr;
}

}  // namespace studio
