#include "shell/bridge.h"

#include <algorithm>
#include <atomic>
#include <memory>

#include "shell/access.h"
#include "shell/call_text.h"
#include "shell/facilities/http.h"
#include "shell/facility.h"
#include "shell/main_thread.h"
#include "shell/own_scheme.h"
#include "shell/page_interface.h"

namespace shell {

namespace {

constexpr const char* kHandler = "__shell_bridge";
// Global event listeners a page may hold at once.
constexpr size_t kMaxListeners = 512;

// Channel messages of one page, into the outbox.
class BridgeSink : public ChannelSink {
 public:
  BridgeSink(uint64_t view, uint64_t generation) : view_(view), generation_(generation) {}
  void deliver(uint64_t channel_id, json message) override {
    outbox().push(view_, generation_, channel_id, message, may_wait());
  }
  void deliver_shared(uint64_t channel_id, json head,
                      std::shared_ptr<const std::string> payload) override {
    outbox().push(view_, generation_, channel_id, head, std::move(payload), may_wait());
  }

 private:
  // Every thread but the main thread, which drains the outbox, waits for
  // room in it.
  static bool may_wait() { return !g_main_context_is_owner(g_main_context_default()); }

  uint64_t view_, generation_;
};

// Answers a call with its value (JSON text) or its error: both go back as
// values, the error as {"error": text}, so that every character of the text
// reaches the page (an error message goes through C strings, which would end
// it at a NUL).
void reply_with(WebKitScriptMessageReply* reply, JSCContext* context, const Result& r) {
  const std::string text =
      r ? r->dump(-1, ' ', false, json::error_handler_t::replace)
        : json{{"error", r.error()}}.dump(-1, ' ', false, json::error_handler_t::replace);
  GRef<JSCValue> out(r ? jsc_value_new_string(context, text.c_str())
                       : jsc_value_new_from_json(context, text.c_str()));
  webkit_script_message_reply_return_value(reply, out.get());
}

// A call's reply and its script context, held until the call is answered.
// WebKit's objects are let go on the main thread only; one still held when
// the main loop has ended goes with the process.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    run_on_main([reply = reply_, context = context_] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }
  void answer(const Result& r) const { reply_with(reply_, context_, r); }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// The call's answer, once, from any thread: the reply goes out on the main
// thread. An answer that comes after the main loop has ended is dropped with
// the page.
std::function<void(Result)> answer_of(WebKitScriptMessageReply* reply, JSCContext* js_context) {
  auto pending = std::make_shared<const PendingReply>(reply, js_context);
  auto answered = std::make_shared<std::atomic<bool>>(false);
  return [pending, answered](Result r) {
    if (answered->exchange(true)) return;
    run_on_main([pending, r = std::move(r)] { pending->answer(r); });
  };
}

// One call from an own page: decoded, checked, then run.
void take_call(Shell::Impl& shell, View* v, JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* js_context = jsc_value_get_context(value);
  auto refuse = [reply, js_context](const std::string& message) {
    reply_with(reply, js_context, std::unexpected(message));
  };
  if (!jsc_value_is_string(value)) return refuse("The call is malformed: expected a JSON text.");
  GOwned<GBytes, g_bytes_unref> raw(jsc_value_to_string_as_bytes(value));
  gsize size = 0;
  const char* data = raw ? static_cast<const char*>(g_bytes_get_data(raw.get(), &size)) : nullptr;
  auto read = read_call(std::string_view(data ? data : "", size), shell.secret);
  raw.reset();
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

  PageCall call{name, std::move(args), context, channels, answer_of(reply, js_context)};
  if (facility) {
    FacilityCall fc{context, std::move(*scopes)};
    facility->run(*shell.self, Args(name, std::move(call.args), channels), fc, call.answer);
    return;
  }
  if (!shell.hooks.command || !shell.hooks.command(call))
    call.answer(std::unexpected("Command " + name + " not found"));
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer data) {
  if (Shell::Impl* shell = running()) take_call(*shell, static_cast<View*>(data), value, reply);
  return TRUE;
}

// Runs one batch in the page through the page interface: a function of
// fixed text, with the batch as its arguments, so that nothing of a message
// stays behind in the web process as script source once its callback has run.
void deliver(Shell::Impl& shell, Outbox::Batch batch, std::function<void()> done) {
  View* v = shell.find(batch.view);
  if (!v) return done();
  static constexpr char kReceive[] =
      "return window.__shell && window.__shell.__receive(messages, payloads);";
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "messages",
                        g_variant_new_string(batch.messages.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payloads",
                        g_variant_new_string(batch.payloads.c_str()));
  GOwned<GVariant, g_variant_unref> args(g_variant_ref_sink(g_variant_builder_end(&arguments)));
  webkit_web_view_call_async_javascript_function(
      v->web_view, kReceive, -1, args.get(), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void()>> finished(static_cast<std::function<void()>*>(data));
        GRef<JSCValue> value(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, nullptr));
        (*finished)();
      },
      new std::function<void()>(std::move(done)));
}

gboolean drain_outbox(gpointer) {
  Shell::Impl* shell = running();
  auto generation = [shell](uint64_t view) -> uint64_t {
    return shell ? shell->generation_of(view) : 0;
  };
  outbox().drain(generation, [shell](Outbox::Batch batch, std::function<void()> done) {
    if (shell)
      deliver(*shell, std::move(batch), std::move(done));
    else
      done();
  });
  return G_SOURCE_REMOVE;
}

}  // namespace

Outbox& outbox() {
  static Outbox* box =
      new Outbox([] { g_idle_add_full(G_PRIORITY_DEFAULT, drain_outbox, nullptr, nullptr); });
  return *box;
}

GRef<WebKitUserContentManager> make_bridge(View* view, const std::string& secret) {
  GRef<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = page_interface_script(secret, kHandler);
  std::string own_pages = std::string(kOwnOrigin) + "/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  GOwned<WebKitUserScript, webkit_user_script_unref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr));
  webkit_user_content_manager_add_script(content.get(), user_script.get());
  std::string signal = std::string("script-message-with-reply-received::") + kHandler;
  g_signal_connect(content.get(), signal.c_str(), G_CALLBACK(on_script_message), view);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kHandler,
                                                                         nullptr);
  return content;
}

void forget_page(Shell::Impl& shell, uint64_t view) {
  std::erase_if(shell.listeners, [view](const Listener& l) { return l.view == view; });
  outbox().forget_view(view);
  http::forget_view(view);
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

void Shell::emit(const std::string& event, const json& payload) {
  run_on_main([event, payload] {
    if (Impl* shell = running()) shell->emit_on_main(nullptr, event, payload);
  });
}

void Shell::emit_to(const std::string& label, const std::string& event, const json& payload) {
  run_on_main([label, event, payload] {
    if (Impl* shell = running()) shell->emit_on_main(&label, event, payload);
  });
}

std::expected<uint64_t, std::string> Shell::add_listener(uint64_t view_id, const std::string& event,
                                                         Channel channel) {
  View* v = impl_->find(view_id);
  if (!v) return 0;
  const auto held = std::ranges::count_if(impl_->listeners, [&](const Listener& l) {
    return l.view == view_id && l.generation == v->generation;
  });
  if (static_cast<size_t>(held) >= kMaxListeners)
    return std::unexpected(
        "The page already has " + std::to_string(kMaxListeners) +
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

}  // namespace shell
