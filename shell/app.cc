#include "shell/app.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <iostream>
#include <random>

#include "shell/facilities/deep_link.h"
#include "shell/gobject.h"
#include "shell/identity.h"
#include "shell/main_thread.h"
#include "shell/own_scheme.h"
#include "shell/process.h"
#include "shell/runtime.h"
#include "shell/shell_impl.h"
#include "shell/update/install.h"
#include "shell/view.h"

// The application's life: the single-instance application on the session
// bus, its start-up (the web context, the main window, the program's set-up),
// second launches and deep links, the system's reopen request, the signals
// that end it, and the orderly end of the event loop.

namespace shell {

namespace {

Shell* g_current = nullptr;
Shell::Impl* g_impl = nullptr;

std::string random_secret() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s += hex[rd() & 15];
  return s;
}

// --- automation ----------------------------------------------------------------

// A WebDriver session drives the main window's web view.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer data) {
  View* main = static_cast<Shell::Impl*>(data)->find("main");
  return main ? main->web_view : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  GOwned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), kProgramName);
  const auto& v = impl->ctx->package.version;
  webkit_application_info_set_version(info.get(), v.major, v.minor, v.patch);
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view), data);
}

// --- the application's signals ----------------------------------------------------

void on_startup(GApplication*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  const auto& icon = impl->ctx->window_icon_rgba;
  GRef<GdkPixbuf> pix(gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32,
                                               128, nullptr, nullptr));
  gtk_window_set_default_icon(pix.get());
  impl->setup_context();
  if (impl->ctx->config.main_window().create_at_start) impl->create_main_window();
  if (impl->hooks.setup) {
    auto ok = impl->hooks.setup();
    if (!ok) {
      std::cerr << kProgramName << ": " << ok.error() << "\n";
      impl->exit_status = 1;
      g_application_quit(G_APPLICATION(impl->app));
    }
  }
}

// A launch: the first is this start, any later one a second launch.
void on_activate(GApplication*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  if (impl->launches++ == 0) return;
  if (impl->hooks.second_instance) impl->hooks.second_instance({}, "");
}

// A launch with addresses: deep links of this start, or of a second launch.
void on_open(GApplication*, GFile** files, gint n, gchar*, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  std::vector<std::string> args;
  for (gint i = 0; i < n; ++i) {
    GStr uri(g_file_get_uri(files[i]));
    args.emplace_back(uri.get());
  }
  auto links = deep_link::addresses_of(args, impl->ctx->config);
  if (impl->launches == 0) {
    impl->launch_addresses = links;
  } else if (!links.empty()) {
    impl->self->emit(deep_link::kNewUrlEvent, json(links));
  }
  if (impl->launches++ == 0) return;
  if (impl->hooks.second_instance) impl->hooks.second_instance(args, "");
}

// The system's reopen request (as a click on the application's icon): the
// action "reopen" with the flag "has visible windows".
void on_reopen(GSimpleAction*, GVariant* parameter, gpointer data) {
  auto* impl = static_cast<Shell::Impl*>(data);
  bool visible = parameter && g_variant_get_boolean(parameter);
  if (impl->hooks.run_event) impl->hooks.run_event({RunEvent::Kind::reopen, visible});
}

// SIGINT, SIGTERM, SIGHUP end the application through the normal exit path.
gboolean on_quit_signal(gpointer data) {
  g_application_quit(G_APPLICATION(static_cast<Shell::Impl*>(data)->app));
  return G_SOURCE_CONTINUE;
}

}  // namespace

Shell::Impl* running() { return g_impl; }

Shell::Impl::Impl(Shell* s, std::shared_ptr<const AppContext> c, Runtime& r, Hooks h, Options o)
    : self(s),
      ctx(std::move(c)),
      runtime(r),
      hooks(std::move(h)),
      options(o),
      secret(random_secret()) {}

// The web context of the own pages and the other windows: its data and
// cache in the application's folders, the own-page scheme, automation.
void Shell::Impl::setup_context() {
  std::string data_dir = app_folder(BaseFolder::data);
  std::string cache_dir = app_folder(BaseFolder::cache);
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  std::string web_data = data_dir + "/webview";
  std::string web_cache = cache_dir + "/webview";
  GRef<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr));
  web_context =
      GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager.get()));
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager.get());
  g_mkdir_with_parents(web_data.c_str(), 0700);
  webkit_cookie_manager_set_persistent_storage(cookies, (web_data + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  register_own_scheme(web_context.get(), ctx->assets);
  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
    g_signal_connect(web_context.get(), "automation-started", G_CALLBACK(on_automation_started),
                     this);
  }
}

// --- Shell -------------------------------------------------------------------------

Shell::Shell(std::shared_ptr<const AppContext> context, Runtime& runtime, Hooks hooks,
             Options options)
    : impl_(std::make_unique<Impl>(this, std::move(context), runtime, std::move(hooks), options)) {
  g_current = this;
  g_impl = impl_.get();
}

Shell::~Shell() {
  g_current = nullptr;
  g_impl = nullptr;
}

Shell* Shell::current() { return g_current; }
const AppContext& Shell::context() const { return *impl_->ctx; }
Runtime& Shell::runtime() { return impl_->runtime; }

int Shell::run(int argc, char** argv) {
  Impl& m = *impl_;
  g_set_prgname(kProgramName);
  g_set_application_name(m.ctx->config.product_name.c_str());

  GApplicationFlags flags = G_APPLICATION_HANDLES_OPEN;
  {
    GErr error;
    GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!bus) {
      std::cerr << kProgramName << ": no session bus (" << error.message()
                << "); starting without the single-instance check\n";
      flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
  }
  GRef<GtkApplication> app(gtk_application_new(m.ctx->config.identifier.c_str(), flags));
  m.app = app.get();
  g_signal_connect(m.app, "startup", G_CALLBACK(on_startup), &m);
  g_signal_connect(m.app, "activate", G_CALLBACK(on_activate), &m);
  g_signal_connect(m.app, "open", G_CALLBACK(on_open), &m);
  GRef<GSimpleAction> reopen(g_simple_action_new("reopen", G_VARIANT_TYPE_BOOLEAN));
  g_signal_connect(reopen.get(), "activate", G_CALLBACK(on_reopen), &m);
  g_action_map_add_action(G_ACTION_MAP(m.app), G_ACTION(reopen.get()));
  std::vector<guint> signal_sources;
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    signal_sources.push_back(g_unix_signal_add(sig, on_quit_signal, &m));

  for (int i = 1; i < argc; ++i) m.arguments.emplace_back(argv[i]);
  int status = g_application_run(G_APPLICATION(m.app), argc, argv);

  // The loop has ended. Work that other threads hand to the main thread is
  // dropped from here on (it would otherwise run on their own threads), and
  // nothing drains the outbox: senders must not wait for it.
  close_main_thread();
  outbox().close();
  for (guint source : signal_sources) g_source_remove(source);
  if (m.hooks.run_event) m.hooks.run_event({RunEvent::Kind::exit});
  for (auto it = m.views.begin(); it != m.views.end();) {
    GtkWidget* w = it->second->window;
    ++it;
    gtk_widget_destroy(w);
  }
  m.app = nullptr;
  app = GRef<GtkApplication>();
  if (m.restart_requested) m.relaunch();
  return m.exit_status ? m.exit_status : status;
}

// Starts the program again. The single-instance name is given up first (a
// synchronous call, so the bus has handled it before the new process asks
// for the name); deep-link addresses of this start are not handed on.
void Shell::Impl::relaunch() {
  GErr error;
  if (GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)); bus) {
    GOwned<GVariant, g_variant_unref> released(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "ReleaseName", g_variant_new("(s)", ctx->config.identifier.c_str()), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr));
    g_dbus_connection_flush_sync(bus.get(), nullptr, nullptr);
  }
  GStr self_exe(g_file_read_link("/proc/self/exe", error.out()));
  if (error) {
    std::cerr << "tarnwick-studio: cannot relaunch: " << error.message() << "\n";
    return;
  }
  // An installed program starts the version its `current` link names, which
  // an update may just have switched.
  std::string program = self_exe.get();
  if (auto root = update::install_root(program))
    program = (*root / "current" / update::kProgramName).string();
  auto links = deep_link::addresses_of(arguments, ctx->config);
  process::Spec spec;
  spec.program = program;
  for (const std::string& a : arguments)
    if (std::find(links.begin(), links.end(), a) == links.end()) spec.args.push_back(a);
  // The new start writes where this one does.
  spec.out = process::Stream::given(STDOUT_FILENO);
  spec.err = process::Stream::given(STDERR_FILENO);
  if (auto launched = process::launch(spec); !launched)
    std::cerr << "tarnwick-studio: cannot relaunch: " << launched.error() << "\n";
}

void Shell::quit(int code) {
  impl_->exit_status = code;
  if (impl_->app) g_application_quit(G_APPLICATION(impl_->app));
}

void Shell::restart() {
  impl_->restart_requested = true;
  quit(0);
}

std::vector<std::string> Shell::launch_addresses() const { return impl_->launch_addresses; }

}  // namespace shell
