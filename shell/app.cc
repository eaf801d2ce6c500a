#include "shell/app.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <csignal>
#include <iostream>
#include <future>
#include <map>
#include <random>

#include "shell/access.h"
#include "shell/call_text.h"
#include "shell/config.h"
#include "shell/facilities/deep_link.h"
#include "shell/facility.h"
#include "shell/gobject.h"
#include "shell/identity.h"
#include "shell/outbox.h"
#include "shell/page_interface.h"
#include "shell/process.h"
#include "shell/runtime.h"
#include "shell/update/install.h"

namespace shell {

namespace {

constexpr const char* kHandler = "__shell_bridge";
// Global event listeners a page may hold at once.
constexpr size_t kMaxListeners = 512;

Shell* g_current = nullptr;

}  // namespace

struct View;

namespace {

std::string random_secret() {
  std::random_device rd;
  static const char* hex = "0123456789abcdef";
  std::string s;
  for (int i = 0; i < 32; ++i) s += hex[rd() & 15];
  return s;
}

bool is_own_address(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kOwnOrigin);
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

// The page outbox lives for the whole process: reader threads may still hold
// channels while the shell shuts down.
Outbox& outbox();

}  // namespace

struct View {
  uint64_t id = 0;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* web_view = nullptr;
  bool own = false;  // shows the application's own pages and has the bridge
  uint64_t generation = 1;
  RemoteWindowOptions remote;
  // The last mouse press in the web view, for a drag from a drag region.
  unsigned press_button = 0;
  uint32_t press_time = 0;
};

struct Listener {
  uint64_t view, generation, id;
  std::string event;
  Channel channel;
};

class BridgeSink : public ChannelSink {
 public:
  BridgeSink(uint64_t view, uint64_t generation) : view_(view), generation_(generation) {}
  void deliver(uint64_t channel_id, json message) override {
    outbox().push(view_, generation_, channel_id, message, may_wait());
  }
  void deliver_shared(uint64_t channel_id, json head, std::shared_ptr<const std::string> payload) override {
    outbox().push(view_, generation_, channel_id, head, std::move(payload), may_wait());
  }

 private:
  // Every thread but the main thread, which drains the outbox, waits for
  // room in it.
  static bool may_wait() { return !g_main_context_is_owner(g_main_context_default()); }

  uint64_t view_, generation_;
};

struct Shell::Impl {
  Impl(Shell* s, std::shared_ptr<const AppContext> c, Runtime& r, Hooks h, Options o)
      : self(s), ctx(std::move(c)), runtime(r), hooks(std::move(h)), options(o) {}

  Shell* self;
  std::shared_ptr<const AppContext> ctx;
  Runtime& runtime;
  Hooks hooks;
  Options options;
  std::string secret = random_secret();

  GtkApplication* app = nullptr;
  GRef<WebKitWebContext> web_context;
  std::map<uint64_t, std::unique_ptr<View>> views;  // main thread only
  uint64_t next_view = 1;
  std::vector<Listener> listeners;  // main thread only
  uint64_t next_listener = 1;
  int launches = 0;
  int exit_status = 0;
  bool restart_requested = false;
  std::vector<std::string> arguments;         // the program's own, for a restart
  std::vector<std::string> launch_addresses;  // deep links the program started with

  View* find(const std::string& label) const {
    for (const auto& [id, v] : views)
      if (v->label == label) return v.get();
    return nullptr;
  }
  View* find(uint64_t id) const {
    auto it = views.find(id);
    return it == views.end() ? nullptr : it->second.get();
  }
  uint64_t generation_of(uint64_t id) const {
    View* v = find(id);
    return v ? v->generation : 0;
  }

  void setup_context();
  WebKitSettings* make_settings(const WindowConfig* cfg);
  View* create_main_window();
  void connect_common(View* v);
  void on_call(View* v, JSCValue* value, WebKitScriptMessageReply* reply);
  void deliver(Outbox::Batch batch, std::function<void()> done);
  void serve(WebKitURISchemeRequest* request);
  void emit_on_main(const std::string* only_label, const std::string& event, const json& payload);
  void relaunch();
};

namespace {

// The running shell's state, for the callbacks that GLib calls without it.
Shell::Impl* g_impl = nullptr;

Outbox& outbox() {
  static Outbox* box = new Outbox([] {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer) -> gboolean {
          Shell::Impl* impl = g_impl;
          auto generation = [impl](uint64_t view) -> uint64_t {
            return impl ? impl->generation_of(view) : 0;
          };
          outbox().drain(generation, [impl](Outbox::Batch batch, std::function<void()> done) {
            if (impl) impl->deliver(std::move(batch), std::move(done));
            else done();
          });
          return G_SOURCE_REMOVE;
        },
        nullptr, nullptr);
  });
  return *box;
}

}  // namespace

// --- web context, scheme, settings -------------------------------------------

void Shell::Impl::setup_context() {
  std::string data_dir = app_folder(BaseFolder::data);
  std::string cache_dir = app_folder(BaseFolder::cache);
  g_mkdir_with_parents(data_dir.c_str(), 0700);
  std::string web_data = data_dir + "/webview";
  std::string web_cache = cache_dir + "/webview";
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr);
  web_context = GRef<WebKitWebContext>(webkit_web_context_new_with_website_data_manager(manager));
  WebKitCookieManager* cookies = webkit_website_data_manager_get_cookie_manager(manager);
  g_mkdir_with_parents(web_data.c_str(), 0700);
  webkit_cookie_manager_set_persistent_storage(cookies, (web_data + "/cookies.sqlite").c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  g_object_unref(manager);

  webkit_web_context_register_uri_scheme(
      web_context.get(), kOwnScheme,
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<Impl*>(data)->serve(request);
      },
      this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kOwnScheme);

  if (options.automation) {
    webkit_web_context_set_automation_allowed(web_context.get(), TRUE);
    g_signal_connect(web_context.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session,
                                    gpointer data) {
                       auto* impl = static_cast<Impl*>(data);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, kProgramName);
                       const auto& v = impl->ctx->package.version;
                       webkit_application_info_set_version(info, v.major, v.minor, v.patch);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*,
                                                       gpointer shell_impl) -> WebKitWebView* {
                                          View* main = static_cast<Impl*>(shell_impl)->find("main");
                                          return main ? main->web_view : nullptr;
                                        }),
                                        data);
                     }),
                     this);
  }
}

void Shell::Impl::serve(WebKitURISchemeRequest* request) {
  GUriRef uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request),
                          static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  std::string path = uri ? g_uri_get_path(uri.get()) : "";
  bool own_host = host && std::string_view(host) == "localhost";

  const AssetEntry* entry = own_host ? ctx->assets.lookup(path) : nullptr;
  auto fail = [request](const char* message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message);
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
  };
  if (!entry) return fail("No such page.");
  auto bytes = ctx->assets.read(*entry);
  if (!bytes) return fail(bytes.error().c_str());

  auto* owned = new std::string(std::move(*bytes));
  GBytes* gbytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                              [](gpointer p) { delete static_cast<std::string*>(p); },
                                              owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(gbytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(gbytes)));
  std::string type(mime_type(entry->key));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(gbytes);
}

WebKitSettings* Shell::Impl::make_settings(const WindowConfig* cfg) {
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, cfg ? cfg->scripts : TRUE);
  webkit_settings_set_enable_developer_extras(settings, cfg ? cfg->devtools : FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (cfg && !cfg->background_throttling) {
    // Keep the page's timers at their rate while the window is hidden.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* f = webkit_feature_list_get(features, i);
      std::string_view id = webkit_feature_get_identifier(f);
      if (id == "HiddenPageDOMTimerThrottling" || id == "DOMTimersThrottling" ||
          id == "PageVisibilityBasedProcessSuppression")
        webkit_settings_set_feature_enabled(settings, f, FALSE);
    }
    webkit_feature_list_unref(features);
  }
  return settings;
}

// --- windows ------------------------------------------------------------------

void Shell::Impl::connect_common(View* v) {
  g_object_set_data(G_OBJECT(v->window), "shell-view", v);
  // The web view covers the whole window and hands over finished frames, so
  // GTK's own double buffer only adds work: on X it makes, clears and copies
  // a new server pixmap the size of the window for every frame. On a
  // software-rendered display (no GPU) that work was what held a page's
  // frames back during a long sync, up to a second at a time.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_set_double_buffered(v->window, FALSE);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_signal_connect(v->web_view, "button-press-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEventButton* event, gpointer data) -> gboolean {
                     auto* view = static_cast<View*>(data);
                     if (event->type == GDK_BUTTON_PRESS) {
                       view->press_button = event->button;
                       view->press_time = event->time;
                     }
                     return FALSE;
                   }),
                   v);
  g_signal_connect(v->web_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer data) {
                     gtk_widget_destroy(static_cast<View*>(data)->window);
                   }),
                   v);
  g_signal_connect(
      v->window, "delete-event",
      G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer data) -> gboolean {
        auto* impl = static_cast<Impl*>(data);
        auto* view = static_cast<View*>(g_object_get_data(G_OBJECT(w), "shell-view"));
        if (!view) return FALSE;
        if (view->remote.on_event && view->remote.on_event(WindowEvent::close_requested))
          return TRUE;
        if (impl->hooks.window_event) impl->hooks.window_event(view->label, WindowEvent::close_requested);
        return FALSE;
      }),
      this);
  g_signal_connect(v->window, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     auto* view = static_cast<View*>(g_object_get_data(G_OBJECT(w), "shell-view"));
                     if (!view) return;
                     g_object_set_data(G_OBJECT(w), "shell-view", nullptr);
                     std::string label = view->label;
                     uint64_t id = view->id;
                     std::erase_if(impl->listeners, [id](const Listener& l) { return l.view == id; });
                     outbox().forget_view(id);
                     if (view->remote.on_event) view->remote.on_event(WindowEvent::destroyed);
                     impl->views.erase(id);
                     if (impl->hooks.window_event) impl->hooks.window_event(label, WindowEvent::destroyed);
                   }),
                   this);
  g_signal_connect(v->web_view, "load-changed",
                   G_CALLBACK(+[](WebKitWebView* wv, WebKitLoadEvent event, gpointer data) {
                     if (event != WEBKIT_LOAD_STARTED) return;
                     auto* impl = static_cast<Impl*>(data);
                     for (auto& [id, view] : impl->views) {
                       if (view->web_view != wv) continue;
                       ++view->generation;
                       uint64_t vid = id;
                       std::erase_if(impl->listeners, [vid](const Listener& l) { return l.view == vid; });
                       outbox().forget_view(vid);
                       if (impl->hooks.page_load_started) impl->hooks.page_load_started(view->label);
                       return;
                     }
                   }),
                   this);
  g_signal_connect(
      v->web_view, "decide-policy",
      G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                     gpointer data) -> gboolean {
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
      }),
      v);
}

View* Shell::Impl::create_main_window() {
  const WindowConfig& cfg = ctx->config.main_window();
  auto view = std::make_unique<View>();
  View* v = view.get();
  v->id = next_view++;
  v->label = cfg.label;
  v->own = true;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string script = page_interface_script(secret, kHandler);
  std::string own_pages = std::string(kOwnOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* user_script = webkit_user_script_new(
      script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      allow, nullptr);
  webkit_user_content_manager_add_script(content, user_script);
  webkit_user_script_unref(user_script);
  std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value,
                                  WebKitScriptMessageReply* reply, gpointer data) -> gboolean {
                     if (g_impl) g_impl->on_call(static_cast<View*>(data), value, reply);
                     return TRUE;
                   }),
                   v);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kHandler, nullptr);

  WebKitSettings* settings = make_settings(&cfg);
  v->web_view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", web_context.get(), "user-content-manager", content,
      "settings", settings, "is-controlled-by-automation", options.automation ? TRUE : FALSE,
      nullptr));
  g_object_unref(settings);
  g_object_unref(content);

  v->window = gtk_application_window_new(app);
  GtkWindow* w = GTK_WINDOW(v->window);
  gtk_window_set_title(w, cfg.title.c_str());
  gtk_window_set_decorated(w, cfg.decorations);
  gtk_widget_set_size_request(GTK_WIDGET(v->web_view), static_cast<int>(cfg.width),
                              static_cast<int>(cfg.height));
  gtk_window_set_default_size(w, static_cast<int>(cfg.width), static_cast<int>(cfg.height));
  gtk_window_set_resizable(w, cfg.resizable);
  gtk_window_set_deletable(w, cfg.closable);
  if (cfg.centred) gtk_window_set_position(w, GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(w, GDK_WINDOW_TYPE_HINT_NORMAL);
  gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->web_view));
  connect_common(v);

  std::string start = std::string(kOwnOrigin) + "/" + (cfg.page == "index.html" ? "" : cfg.page);
  webkit_web_view_load_uri(v->web_view, start.c_str());
  if (cfg.visible) gtk_widget_show_all(v->window);
  views.emplace(v->id, std::move(view));
  return v;
}

// --- the bridge -----------------------------------------------------------------

namespace {

// Answers a call with its value (JSON text) or its error: both go back as
// values, the error as {"error": text}, so that every character of the text
// reaches the page (an error message goes through C strings, which would end
// it at a NUL).
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const Result& r) {
  const std::string text = r ? r->dump(-1, ' ', false, json::error_handler_t::replace)
                             : json{{"error", r.error()}}.dump(-1, ' ', false, json::error_handler_t::replace);
  JSCValue* out = r ? jsc_value_new_string(context, text.c_str())
                    : jsc_value_new_from_json(context, text.c_str());
  webkit_script_message_reply_return_value(reply, out);
  g_object_unref(out);
}

}  // namespace

void Shell::Impl::on_call(View* v, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js_context = jsc_value_get_context(value);
  auto refuse = [reply, js_context](const std::string& message) {
    reply_with(reply, js_context, std::unexpected(message));
  };
  if (!jsc_value_is_string(value)) return refuse("The call is malformed: expected a JSON text.");
  GBytes* raw = jsc_value_to_string_as_bytes(value);
  gsize size = 0;
  const char* data = raw ? static_cast<const char*>(g_bytes_get_data(raw, &size)) : nullptr;
  auto read = read_call(std::string_view(data ? data : "", size), secret);
  if (raw) g_bytes_unref(raw);
  if (!read) return refuse(read.error());
  std::string name = std::move(read->name);
  json args = std::move(read->args);

  // The access check comes before anything runs: own commands answer own
  // pages in any window; facility operations the main window's own pages
  // only, within their scopes.
  const bool own_page = v->own && is_own_address(webkit_web_view_get_uri(v->web_view));
  auto scopes = check_access(name, {v->label, v->label, own_page});
  if (!scopes) return refuse(scopes.error());

  uint64_t view_id = v->id;
  auto sink = std::make_shared<BridgeSink>(view_id, v->generation);
  Args::ChannelFactory channels = [sink](uint64_t id) { return Channel(sink, id); };
  CallContext context{v->label, view_id};

  const bool is_facility = name.find('.') != std::string::npos;
  const Facility* facility = is_facility ? find_facility(name) : nullptr;
  if (is_facility && !facility) return refuse(name + " is not available in Tarnwick Studio.");

  webkit_script_message_reply_ref(reply);
  g_object_ref(js_context);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  PageCall call{name, std::move(args), context, channels,
                [reply, js_context, answered](Result r) {
                  if (answered->exchange(true)) return;
                  run_on_main([reply, js_context, r = std::move(r)] {
                    reply_with(reply, js_context, r);
                    webkit_script_message_reply_unref(reply);
                    g_object_unref(js_context);
                  });
                }};
  if (facility) {
    FacilityCall fc{context, std::move(*scopes)};
    facility->run(*self, Args(name, std::move(call.args), channels), fc, call.answer);
    return;
  }
  if (!hooks.command || !hooks.command(call)) call.answer(std::unexpected("Command " + name + " not found"));
}

void Shell::Impl::emit_on_main(const std::string* only_label, const std::string& event,
                               const json& payload) {
  // One serialised payload for every listener.
  std::shared_ptr<const std::string> shared;
  for (const Listener& l : listeners) {
    if (l.event != event) continue;
    View* v = find(l.view);
    if (!v || v->generation != l.generation) continue;
    if (only_label && v->label != *only_label) continue;
    if (!shared)
      shared = std::make_shared<const std::string>(
          payload.dump(-1, ' ', false, json::error_handler_t::replace));
    l.channel.send(json{{"event", event}, {"id", l.id}}, shared);
  }
}

// Runs one batch in the page through the page interface: a function of
// fixed text, with the batch as its arguments, so that nothing of a message
// stays behind in the web process as script source once its callback has run.
void Shell::Impl::deliver(Outbox::Batch batch, std::function<void()> done) {
  View* v = find(batch.view);
  if (!v) return done();
  static constexpr char kReceive[] =
      "return window.__shell && window.__shell.__receive(messages, payloads);";
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&builder, "{sv}", "messages", g_variant_new_string(batch.messages.c_str()));
  g_variant_builder_add(&builder, "{sv}", "payloads", g_variant_new_string(batch.payloads.c_str()));
  GVariant* args = g_variant_ref_sink(g_variant_builder_end(&builder));
  webkit_web_view_call_async_javascript_function(
      v->web_view, kReceive, -1, args, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> finish(static_cast<std::function<void()>*>(data));
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (value) g_object_unref(value);
        (*finish)();
      },
      new std::function<void()>(std::move(done)));
  g_variant_unref(args);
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
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
    if (bus) {
      g_object_unref(bus);
    } else {
      std::cerr << "tarnwick-studio: no session bus (" << error.message()
                << "); starting without the single-instance check\n";
      flags = static_cast<GApplicationFlags>(flags | G_APPLICATION_NON_UNIQUE);
    }
  }
  m.app = gtk_application_new(m.ctx->config.identifier.c_str(), flags);

  g_signal_connect(m.app, "startup", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     const auto& icon = impl->ctx->window_icon_rgba;
                     GdkPixbuf* pix = gdk_pixbuf_new_from_data(icon.data(), GDK_COLORSPACE_RGB, TRUE,
                                                               8, 32, 32, 128, nullptr, nullptr);
                     gtk_window_set_default_icon(pix);
                     g_object_unref(pix);
                     impl->setup_context();
                     if (impl->ctx->config.main_window().create_at_start) impl->create_main_window();
                     if (impl->hooks.setup) {
                       auto ok = impl->hooks.setup();
                       if (!ok) {
                         std::cerr << "tarnwick-studio: " << ok.error() << "\n";
                         impl->exit_status = 1;
                         g_application_quit(G_APPLICATION(impl->app));
                       }
                     }
                   }),
                   &m);
  g_signal_connect(m.app, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     if (impl->launches++ == 0) return;
                     if (impl->hooks.second_instance) impl->hooks.second_instance({}, "");
                   }),
                   &m);
  g_signal_connect(m.app, "open",
                   G_CALLBACK(+[](GApplication*, GFile** files, gint n, gchar*, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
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
                   }),
                   &m);

  // The system's reopen request (as a click on the application's icon):
  // the action "reopen" with the flag "has visible windows".
  GSimpleAction* reopen = g_simple_action_new("reopen", G_VARIANT_TYPE_BOOLEAN);
  g_signal_connect(reopen, "activate", G_CALLBACK(+[](GSimpleAction*, GVariant* p, gpointer data) {
                     auto* impl = static_cast<Impl*>(data);
                     bool visible = p && g_variant_get_boolean(p);
                     if (impl->hooks.run_event)
                       impl->hooks.run_event({RunEvent::Kind::reopen, visible});
                   }),
                   &m);
  g_action_map_add_action(G_ACTION_MAP(m.app), G_ACTION(reopen));
  g_object_unref(reopen);

  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    g_unix_signal_add(sig, +[](gpointer data) -> gboolean {
      g_application_quit(G_APPLICATION(static_cast<Impl*>(data)->app));
      return G_SOURCE_CONTINUE;
    }, &m);
  }

  for (int i = 1; i < argc; ++i) m.arguments.emplace_back(argv[i]);
  int status = g_application_run(G_APPLICATION(m.app), argc, argv);
  // Nothing drains the outbox from here on: senders must not wait for it.
  outbox().close();
  if (m.hooks.run_event) m.hooks.run_event({RunEvent::Kind::exit});
  for (auto it = m.views.begin(); it != m.views.end();) {
    GtkWidget* w = it->second->window;
    ++it;
    gtk_widget_destroy(w);
  }
  g_object_unref(m.app);
  m.app = nullptr;
  if (m.restart_requested) m.relaunch();
  return m.exit_status ? m.exit_status : status;
}

// Starts the program again. The single-instance name is given up first (a
// synchronous call, so the bus has handled it before the new process asks
// for the name); deep-link addresses of this start are not handed on.
void Shell::Impl::relaunch() {
  GErr error;
  if (GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", ctx->config.identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (r) g_variant_unref(r);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  GStr self_exe(g_file_read_link("/proc/self/exe", error.out()));
  if (error) {
    std::cerr << "tarnwick-studio: cannot relaunch: " << error.message() << "\n";
    return;
  }
  // An installed program starts the version its `current` link names, which
  // an update may just have switched.
  std::string program = self_exe.get();
  if (auto root = update::install_root(program)) program = (*root / "current" / update::kProgramName).string();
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

namespace {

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
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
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

std::expected<void, std::string> Shell::set_inner_size(const std::string& label, double w, double h) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected("There is no window " + label + ".");
  gtk_window_resize(GTK_WINDOW(v->window), std::max(1, static_cast<int>(std::lround(w))),
                    std::max(1, static_cast<int>(std::lround(h))));
  return {};
}

std::expected<void, std::string> Shell::set_outer_position(const std::string& label, int32_t x,
                                                           int32_t y) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected("There is no window " + label + ".");
  GdkWindow* window = gtk_widget_get_window(v->window);
  int scale = window ? gdk_window_get_scale_factor(window) : 1;
  gtk_window_move(GTK_WINDOW(v->window), x / scale, y / scale);
  return {};
}

GtkWidget* Shell::native_window(const std::string& label) const {
  View* v = impl_->find(label);
  return v ? v->window : nullptr;
}

std::expected<void, std::string> Shell::start_dragging(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected("There is no window " + label + ".");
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

std::expected<uint64_t, std::string> Shell::add_listener(uint64_t view_id, const std::string& event,
                                                        Channel channel) {
  View* v = impl_->find(view_id);
  if (!v) return 0;
  const auto held = std::ranges::count_if(impl_->listeners, [&](const Listener& l) {
    return l.view == view_id && l.generation == v->generation;
  });
  if (static_cast<size_t>(held) >= kMaxListeners)
    return std::unexpected("The page already has " + std::to_string(kMaxListeners) +
                           " event listeners, the most it may hold; remove some before adding more.");
  uint64_t id = impl_->next_listener++;
  impl_->listeners.push_back({view_id, v->generation, id, event, std::move(channel)});
  return id;
}

void Shell::remove_listener(uint64_t view_id, const std::string& event, uint64_t id) {
  std::erase_if(impl_->listeners, [&](const Listener& l) {
    return l.view == view_id && l.id == id && l.event == event;
  });
}

bool Shell::has_window(const std::string& label) const { return impl_->find(label) != nullptr; }

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> out;
  for (const auto& [id, v] : impl_->views) out.push_back(v->label);
  return out;
}

namespace {
std::string no_window(const std::string& label) { return "There is no window " + label + "."; }
}  // namespace

std::expected<void, std::string> Shell::show(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  gtk_widget_show_all(v->window);
  return {};
}

std::expected<void, std::string> Shell::hide(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  gtk_widget_hide(v->window);
  return {};
}

std::expected<void, std::string> Shell::focus(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  gtk_window_present(GTK_WINDOW(v->window));
  gtk_widget_grab_focus(GTK_WIDGET(v->web_view));
  return {};
}

std::expected<void, std::string> Shell::unminimise(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  gtk_window_deiconify(GTK_WINDOW(v->window));
  return {};
}

std::expected<bool, std::string> Shell::is_visible(const std::string& label) const {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  return static_cast<bool>(gtk_widget_get_visible(v->window));
}

std::expected<bool, std::string> Shell::is_focused(const std::string& label) const {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  return static_cast<bool>(gtk_window_is_active(GTK_WINDOW(v->window)));
}

std::expected<void, std::string> Shell::close(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  gtk_window_close(GTK_WINDOW(v->window));
  return {};
}

std::expected<void, std::string> Shell::destroy(const std::string& label) {
  View* v = impl_->find(label);
  if (!v) return std::unexpected(no_window(label));
  gtk_widget_destroy(v->window);
  return {};
}

std::expected<void, std::string> Shell::create_remote_window(RemoteWindowOptions options) {
  Impl& m = *impl_;
  if (m.find(options.label)) return std::unexpected("A window " + options.label + " already exists.");
  auto view = std::make_unique<View>();
  View* v = view.get();
  v->id = m.next_view++;
  v->label = options.label;
  v->own = false;
  v->remote = std::move(options);

  GRef<WebKitWebContext> context = m.web_context;
  if (v->remote.ephemeral) context = GRef<WebKitWebContext>(webkit_web_context_new_ephemeral());
  WebKitSettings* settings = m.make_settings(nullptr);
  v->web_view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                             "settings", settings, nullptr));
  g_object_unref(settings);
  v->window = gtk_application_window_new(m.app);
  GtkWindow* w = GTK_WINDOW(v->window);
  gtk_window_set_title(w, v->remote.title.c_str());
  gtk_window_set_default_size(w, static_cast<int>(v->remote.width), static_cast<int>(v->remote.height));
  if (v->remote.min_width > 0 || v->remote.min_height > 0)
    gtk_widget_set_size_request(GTK_WIDGET(v->web_view), static_cast<int>(v->remote.min_width),
                                static_cast<int>(v->remote.min_height));
  gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->web_view));
  m.connect_common(v);
  webkit_web_view_load_uri(v->web_view, v->remote.url.c_str());
  gtk_widget_show(GTK_WIDGET(v->web_view));
  if (v->remote.visible) gtk_widget_show_all(v->window);
  m.views.emplace(v->id, std::move(view));
  return {};
}

void Shell::emit(const std::string& event, const json& payload) {
  run_on_main([event, payload] {
    if (g_impl) g_impl->emit_on_main(nullptr, event, payload);
  });
}

void Shell::emit_to(const std::string& label, const std::string& event, const json& payload) {
  run_on_main([label, event, payload] {
    if (g_impl) g_impl->emit_on_main(&label, event, payload);
  });
}

Result with_shell_on_main(std::function<Result(Shell&)> work) {
  std::promise<Result> done;
  auto answer = done.get_future();
  run_on_main([&] {
    Shell* app = Shell::current();
    done.set_value(app ? work(*app) : Result(std::unexpected("The application is closing.")));
  });
  return answer.get();
}

}  // namespace shell
