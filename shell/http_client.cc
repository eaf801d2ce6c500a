/*
 * Runs all HTTP work on one detached thread that turns its own GLib context, so the state of a
 * request needs no lock. A send lives in one shared Send: start_hop builds the message and hands
 * it to the session, and on_sent either answers or lets follow rewrite the request for another
 * start_hop. Callbacks keep that Send alive through heap-held shared pointers. Bodies are read
 * separately, by read_some and on_read, and work from other threads enters through post.
 */
#include "shell/http_client.h"

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "shell/scope.h"
#include "shell/text.h"

namespace shell::http {

namespace {

constexpr GUriFlags kUriFlags = GUriFlags(SOUP_HTTP_URI_FLAGS);

struct Loop {
  GMainContext* context = nullptr;
  SoupSession* session = nullptr;
  GTlsDatabase* system_trust = nullptr;  // the session's own, kept for use_trust_file("")
};

std::atomic<bool> loop_started{false};

// The first caller starts the thread and waits for it; the static's initialiser makes later and
// concurrent callers share the same Loop, which is never freed.
Loop& loop() {
  static Loop* the = [] {
    loop_started = true;
    auto* l = new Loop;
    l->context = g_main_context_new();
    auto ready = std::make_shared<std::promise<void>>();
    auto up = ready->get_future();
    std::thread([l, ready] {
      // This also makes the thread the context's owner, so post from another thread queues its
      // work instead of running it there. It comes before the session so that asynchronous results
      // arrive on this context.
      g_main_context_push_thread_default(l->context);
      l->session = soup_session_new_with_options("timeout", 0u, "max-conns", 64,
                                                 "max-conns-per-host", 8, nullptr);
      soup_session_remove_feature_by_type(l->session, SOUP_TYPE_AUTH_MANAGER);
      l->system_trust = soup_session_get_tls_database(l->session);
      // The session drops its own reference when use_trust_file sets another database; this one
      // keeps the system store alive for going back.
      if (l->system_trust) g_object_ref(l->system_trust);
      // Only now are both context and session set, so no caller sees a null session.
      ready->set_value();
      GMainLoop* main_loop = g_main_loop_new(l->context, FALSE);
      g_main_loop_run(main_loop);
    }).detach();
    up.wait();
    return l;
  }();
  return *the;
}

// --- sending ----------------------------------------------------------------

struct Send {
  Request request;  // the current hop
  GRef<GCancellable> cancel;
  HopCheck check;
  SendAnswer answer;
  GRef<SoupMessage> message;
  uint32_t hops = 0;
  GSource* timer = nullptr;
  bool timed_out = false;
};
using SendPtr = std::shared_ptr<Send>;

// Boxes a shared pointer for a C callback's data. Each box must be freed once, by release or by a
// destroy function.
SendPtr* hold(const SendPtr& s) { return new SendPtr(s); }
SendPtr release(gpointer data) {
  std::unique_ptr<SendPtr> held(static_cast<SendPtr*>(data));
  return *held;
}

// Destroying the source also frees the SendPtr its callback holds, which ends the cycle between
// Send and timer. Calling it again does nothing.
void stop_timer(Send& s) {
  if (!s.timer) return;
  g_source_destroy(s.timer);
  g_source_unref(s.timer);
  s.timer = nullptr;
}

// Takes the answer out before calling it, so that a send cannot answer twice. The request's
// address is moved into the error, so the request must not be used afterwards.
void fail(Send& s, SendError::Kind kind, std::string message, std::string detail = {}) {
  stop_timer(s);
  SendAnswer answer = std::move(s.answer);
  s.answer = nullptr;
  if (answer)
    answer(std::unexpected(
        SendError{kind, std::move(message), std::move(detail), std::move(s.request.url)}));
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Scheme, host and port must all agree: going from http to https on one host is another origin,
// and so is going from port 443 to 8443.
bool same_origin(GUri* a, GUri* b) {
  return a && b && iequals(g_uri_get_scheme(a), g_uri_get_scheme(b)) &&
         url_host(a) == url_host(b) && g_uri_get_port(a) == g_uri_get_port(b);
}

void remove_header(Request& r, std::string_view name) {
  std::erase_if(r.headers, [&](const auto& h) { return iequals(h.first, name); });
}

// Turns a redirect answer into the next hop; false when it failed.
bool follow(Send& s, guint status, const char* location) {
  using Kind = SendError::Kind;
  // `hops` counts redirects already followed: with a limit of 2, the third one fails here.
  if (s.hops >= s.request.max_redirections) {
    fail(s, Kind::too_many_redirects,
         "too many redirections (more than " + std::to_string(s.request.max_redirections) +
             ") for url (" + s.request.url + ")");
    return false;
  }
  GUriRef base(g_uri_parse(s.request.url.c_str(), kUriFlags, nullptr));
  GErr err;
  // Location may be relative, so it is resolved against the address of the hop that sent it.
  GUriRef next(g_uri_parse_relative(base.get(), location, kUriFlags, err.out()));
  if (!next) {
    fail(s, Kind::bad_location,
         "error following a redirect from " + s.request.url + ": invalid Location \"" + location +
             "\": " + err.message(),
         err.message());
    return false;
  }
  GStr next_url(g_uri_to_string(next.get()));
  // The check sees the resolved address, and runs before the request changes, so a refusal still
  // reports the hop that redirected.
  if (auto ok = s.check(next_url.get()); !ok) {
    fail(s, Kind::refused, ok.error());
    return false;
  }

  Request& r = s.request;
  // A 303 turns a PUT into a GET, while a 302 leaves it a PUT with its body; 307 and 308 change no
  // method.
  bool to_get = ((status == 301 || status == 302) && r.method == "POST") ||
                (status == 303 && r.method != "GET" && r.method != "HEAD");
  if (to_get) {
    r.method = "GET";
    r.body.reset();
    // These headers describe the body that was just dropped.
    for (const char* h : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language",
                          "Content-Location"})
      remove_header(r, h);
  }
  // The header is gone from the shared request, so it stays off later hops even if one returns to
  // the first origin.
  if (!same_origin(base.get(), next.get())) remove_header(r, "Authorization");
  r.url = next_url.get();
  ++s.hops;
  return true;
}

void start_hop(const SendPtr& s);

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  using Kind = SendError::Kind;
  SendPtr s = release(data);
  GErr err;
  GInputStream* raw = soup_session_send_finish(SOUP_SESSION(source), result, err.out());
  GRef<GInputStream> stream(raw);
  SoupMessage* msg = s->message.get();
  // The handlers hold a bare pointer to the Send, while the message can outlive it inside the
  // Response.
  g_signal_handlers_disconnect_by_data(msg, s.get());
  stop_timer(*s);
  const Request& r = s->request;
  if (!raw) {
    // Asked before the cancellable, because the timer ends a hop by cancelling that same
    // cancellable; the other order would report a timeout as a cancellation.
    if (s->timed_out)
      return fail(*s, Kind::timed_out,
                  "connect timed out after " + std::to_string(*r.connect_timeout_ms) +
                      " ms for url (" + r.url + ")");
    if (g_cancellable_is_cancelled(s->cancel.get()))
      return fail(*s, Kind::cancelled, "Request cancelled");
    return fail(*s, Kind::unreachable,
                "error sending request for url (" + r.url + "): " + err.message(), err.message());
  }

  guint status = soup_message_get_status(msg);
  const char* location =
      soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
  // A redirect without a Location, or with a limit of 0, falls through and is answered as an
  // ordinary response.
  if (is_redirect(status) && location && r.max_redirections > 0) {
    // When follow returns false it has already answered through fail.
    if (follow(*s, status, location)) start_hop(s);
    return;
  }
  SendAnswer answer = std::move(s->answer);
  s->answer = nullptr;
  answer(Response{s->message, std::move(stream), s->request.url});
}

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
  if (event == G_SOCKET_CLIENT_COMPLETE) stop_timer(*static_cast<Send*>(data));
}

// A reused connection has no connecting phase to complete, so written headers end the time limit
// there.
void on_wrote_headers(SoupMessage*, gpointer data) { stop_timer(*static_cast<Send*>(data)); }

// Sends the current state of the request, for the first hop and for each redirect. Every hop gets
// a new message and its own full connect time limit.
void start_hop(const SendPtr& s) {
  const Request& r = s->request;
  GUriRef uri(g_uri_parse(r.url.c_str(), kUriFlags, nullptr));
  SoupMessage* msg = uri ? soup_message_new_from_uri(r.method.c_str(), uri.get()) : nullptr;
  if (!msg)
    return fail(*s, SendError::Kind::invalid_address,
                "error sending request for url (" + r.url + "): not a usable address");
  s->message = GRef<SoupMessage>(msg);
  // Otherwise the session would follow redirects itself, past the caller's check.
  soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (r.body) {
    GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new(r.body->data(), r.body->size()));
    soup_message_set_request_body_from_bytes(msg, nullptr, bytes.get());
  }
  if (r.connect_timeout_ms) {
    // A bare pointer suffices: the box given to the send below keeps the Send alive until on_sent
    // disconnects these handlers.
    g_signal_connect(msg, "network-event", G_CALLBACK(on_network_event), s.get());
    g_signal_connect(msg, "wrote-headers", G_CALLBACK(on_wrote_headers), s.get());
    s->timer = g_timeout_source_new(*r.connect_timeout_ms);
    g_source_set_callback(
        s->timer,
        [](gpointer data) -> gboolean {
          auto& held = *static_cast<SendPtr*>(data);
          held->timed_out = true;
          g_cancellable_cancel(held->cancel.get());
          return G_SOURCE_CONTINUE;  // stop_timer destroys it
        },
        hold(s), [](gpointer data) { delete static_cast<SendPtr*>(data); });
    g_source_attach(s->timer, loop().context);
  }
  soup_session_send_async(loop().session, msg, G_PRIORITY_DEFAULT, s->cancel.get(), on_sent,
                          hold(s));
}

// --- reading ----------------------------------------------------------------

struct ReadCall {
  char* into;
  size_t room;
  GRef<GCancellable> cancel;
  ReadAnswer answer;
};

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadCall> call(static_cast<ReadCall*>(data));
  GErr err;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, err.out());
  if (n < 0)
    return call->answer(std::unexpected(
        ReadError{g_cancellable_is_cancelled(call->cancel.get()) != FALSE, err.message()}));
  if (n == 0) return call->answer(Read{0, true});
  // Take whatever else has already arrived, up to the room there is.
  Read r{static_cast<size_t>(n), false};
  // Only a stream that can be polled may be asked for more without blocking the HTTP thread.
  if (G_IS_POLLABLE_INPUT_STREAM(source) &&
      g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(source))) {
    while (r.size < call->room) {
      gssize more = g_pollable_input_stream_read_nonblocking(G_POLLABLE_INPUT_STREAM(source),
                                                             call->into + r.size,
                                                             call->room - r.size, nullptr, nullptr);
      // The end is reported along with the bytes: reads of 1000, 500 and 0 answer with size 1500
      // and `end` true, sparing the caller an empty read.
      if (more == 0) r.end = true;
      if (more <= 0) break;  // would block, or an error the next read reports
      r.size += more;
    }
  }
  call->answer(r);
}

}  // namespace

// Called on the HTTP thread itself, this runs `fn` before returning; from elsewhere it only queues
// it.
void post(std::function<void()> fn) {
  using Fn = std::function<void()>;
  g_main_context_invoke_full(
      loop().context, G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<Fn*>(p))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer p) { delete static_cast<Fn*>(p); });
}

// Reads the flag without calling loop(), which would start the thread.
bool started() { return loop_started; }

// An unusable first address is answered before this returns, so the caller must be ready for
// `answer` by then.
void send_request(Request request, GCancellable* cancel, HopCheck check, SendAnswer answer) {
  auto s = std::make_shared<Send>();
  s->request = std::move(request);
  s->cancel = GRef<GCancellable>::ref(cancel);
  s->check = std::move(check);
  s->answer = std::move(answer);
  start_hop(s);
}

void read_some(GInputStream* body, char* into, size_t room, GCancellable* cancel,
               ReadAnswer answer) {
  // on_read takes ownership of the call and frees it after answering.
  auto* call = new ReadCall{into, room, GRef<GCancellable>::ref(cancel), std::move(answer)};
  g_input_stream_read_async(body, into, room, G_PRIORITY_DEFAULT, cancel, on_read, call);
}

// Blocks the caller until the HTTP thread has made the change or reported why not.
std::expected<void, std::string> use_trust_file(const std::string& pem_path) {
  auto done = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto result = done->get_future();
  post([pem_path, done] {
    Loop& l = loop();
    GTlsDatabase* db = l.system_trust;
    GRef<GTlsDatabase> file;
    if (!pem_path.empty()) {
      GErr err;
      file = GRef<GTlsDatabase>(g_tls_file_database_new(pem_path.c_str(), err.out()));
      // A file that fails to load leaves the session's current store in place.
      if (!file)
        return done->set_value(std::unexpected("cannot load " + pem_path + ": " + err.message()));
      db = file.get();
    }
    soup_session_set_tls_database(l.session, db);
    // Pooled connections were verified against the previous store and would be reused without a
    // new check. This also cancels requests still under way.
    soup_session_abort(l.session);
    done->set_value({});
  });
  return result.get();
}

}  // namespace shell::http
