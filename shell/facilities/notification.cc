#include "shell/facilities/notification.h"

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <vector>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/gobject.h"

namespace shell::notification {

namespace {

constexpr const char* kService = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr int kTimeoutMs = 5000;

using Reply = std::function<void(GVariant* value, const char* error)>;

// One asynchronous call to the notification service; `reply` gets the value
// (owned by the call) or the error text.
void call(const char* method, GVariant* params, const char* reply_type, Reply reply) {
  GErr error;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  if (!bus) {
    // The floating parameters are taken, and let go, unsent.
    GOwned<GVariant, g_variant_unref> unsent(params ? g_variant_ref_sink(params) : nullptr);
    return reply(nullptr, error.message());
  }
  auto* held = new Reply(std::move(reply));
  g_dbus_connection_call(
      bus.get(), kService, kPath, kService, method, params, G_VARIANT_TYPE(reply_type),
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<Reply> r(static_cast<Reply*>(data));
        GErr e;
        GOwned<GVariant, g_variant_unref> v(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, e.out()));
        if (v) {
          (*r)(v.get(), nullptr);
        } else {
          g_dbus_error_strip_remote_error(*e.out());
          (*r)(nullptr, e.message());
        }
      },
      held);
}

// Answers whether a notification service answers.
void service_answers(std::function<void(bool)> done) {
  call("GetServerInformation", nullptr, "(ssss)",
       [done = std::move(done)](GVariant* v, const char*) { done(v != nullptr); });
}

void is_permission_granted(Shell&, const Args&, const FacilityCall&, FacilityAnswer answer) {
  service_answers([answer](bool ok) { answer(json(ok)); });
}

void permission_state(Shell&, const Args&, const FacilityCall&, FacilityAnswer answer) {
  service_answers([answer](bool ok) { answer(json(ok ? "granted" : "denied")); });
}

struct Notice {
  std::string title, body, icon;
};

std::expected<Notice, std::string> notice_of(const Args& args) {
  Notice n;
  SHELL_TRY(title, args.text("title"));
  n.title = std::move(title);
  SHELL_TRY(body, args.opt_text("body"));
  n.body = body.value_or("");
  SHELL_TRY(icon, args.opt_text("icon"));
  n.icon = icon.value_or("");
  if (n.title.find('\0') != std::string::npos || n.body.find('\0') != std::string::npos ||
      n.icon.find('\0') != std::string::npos)
    return std::unexpected("A notification's texts must not contain NUL characters.");
  if (!g_utf8_validate(n.title.c_str(), -1, nullptr) ||
      !g_utf8_validate(n.body.c_str(), -1, nullptr))
    return std::unexpected("A notification's texts must be UTF-8.");
  // An icon given as a file path goes over as a file address.
  if (g_path_is_absolute(n.icon.c_str())) {
    GStr uri(g_filename_to_uri(n.icon.c_str(), nullptr, nullptr));
    n.icon = uri.get();
  }
  return n;
}

void send(const std::string& app_name, Notice n, std::function<void(Result)> done) {
  call("GetCapabilities", nullptr, "(as)",
       [app_name, n = std::move(n), done = std::move(done)](GVariant* caps, const char*) {
         bool markup = false;
         if (caps) {
           GVariantIter* it = nullptr;
           const char* cap = nullptr;
           g_variant_get(caps, "(as)", &it);
           while (g_variant_iter_next(it, "&s", &cap))
             if (std::string_view(cap) == "body-markup") markup = true;
           g_variant_iter_free(it);
         }
         std::string body = body_text(n.body, markup);
         GVariantBuilder hints;
         g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
         GVariant* params = g_variant_new("(susssas@a{sv}i)", app_name.c_str(), 0u, n.icon.c_str(),
                                          n.title.c_str(), body.c_str(), nullptr,
                                          g_variant_builder_end(&hints), -1);
         call("Notify", params, "(u)", [done](GVariant* v, const char* error) {
           if (v) return done(json(nullptr));
           done(std::unexpected(std::string("The notification could not be shown: ") + error));
         });
       });
}

std::expected<void, std::string> notify(Shell& shell, const Args& args, const FacilityCall&,
                                        const FacilityAnswer& answer) {
  SHELL_TRY(n, notice_of(args));
  send(shell.context().config.product_name, std::move(n), answer);
  return {};
}

// {notifications: [{title, body?, icon?}, ...]}: sent in order; the first
// failure is the answer.
std::expected<void, std::string> batch(Shell& shell, const Args& args, const FacilityCall&,
                                       const FacilityAnswer& answer) {
  const json& raw = args.raw();
  auto it = raw.find("notifications");
  if (it == raw.end() || !it->is_array())
    return std::unexpected(args.error("notifications", "a list of notifications"));
  auto notices = std::make_shared<std::vector<Notice>>();
  for (const json& item : *it) {
    SHELL_TRY(n, notice_of(Args(args.command(), item)));
    notices->push_back(std::move(n));
  }
  auto next = std::make_shared<std::function<void(size_t)>>();
  std::string app_name = shell.context().config.product_name;
  *next = [notices, next, answer, app_name](size_t i) {
    if (i == notices->size()) {
      answer(json(nullptr));
      *next = nullptr;  // ends the cycle of owners
      return;
    }
    send(app_name, (*notices)[i], [next, answer, i](Result r) {
      if (!r) {
        answer(r);
        *next = nullptr;
        return;
      }
      (*next)(i + 1);
    });
  };
  (*next)(0);
  return {};
}

// Nothing is scheduled for later on this system: there is nothing pending.
Result get_pending(Shell&, const Args&, const FacilityCall&) { return json::array(); }
Result cancel(Shell&, const Args&, const FacilityCall&) { return json(nullptr); }

}  // namespace

std::string body_text(const std::string& body, bool service_reads_markup) {
  if (!service_reads_markup) return body;
  GStr escaped(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
  return escaped.get();
}

std::span<const Facility> facilities() {
  static const std::vector<Facility> table = {
      {"notification.is_permission_granted", is_permission_granted},
      {"notification.request_permission", permission_state},
      {"notification.check_permissions", permission_state},
      {"notification.permission_state", permission_state},
      {"notification.notify", later(notify)},
      {"notification.show", later(notify)},
      {"notification.batch", later(batch)},
      {"notification.cancel", quick(cancel)},
      {"notification.get_pending", quick(get_pending)},
      {"notification.get_active", quick(not_available)},
      {"notification.remove_active", quick(not_available)},
      {"notification.register_action_types", quick(not_available)},
      {"notification.create_channel", quick(not_available)},
      {"notification.delete_channel", quick(not_available)},
      {"notification.list_channels", quick(not_available)},
      {"notification.listen", quick(not_available)},
      {"notification.unlisten", quick(not_available)},
  };
  return table;
}

}  // namespace shell::notification
