#include "shell/facilities/http.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "shell/gobject.h"
#include "shell/scope.h"
#include "shell/text.h"

namespace shell::http {

namespace {

// --- checks of what the page sends -----------------------------------------

constexpr GUriFlags kUriFlags = GUriFlags(SOUP_HTTP_URI_FLAGS);

bool is_tchar(unsigned char c) {
  return g_ascii_isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c == 0 || !is_tchar(c)) return false;
  return true;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string text_or_empty(const char* s) { return s ? s : ""; }

std::string refused(const std::string& url) {
  return "url not allowed on the configured scope: " + url;
}

// --- the HTTP thread --------------------------------------------------------
//
// Every exchange lives on the HTTP thread: the maps below, the SoupSession
// and every libsoup object are touched only there.

struct Exchange {
  uint32_t rid = 0;
  uint32_t body_id = 0;
  uint64_t view = 0;  // the page's web view, 0: none
  Request request;    // the current hop
  ScopeSet scopes;
  GRef<GCancellable> cancel{g_cancellable_new()};
  enum class State { prepared, sending, open } state = State::prepared;
  FacilityAnswer waiting;  // the send in flight

  GRef<SoupMessage> message;
  uint32_t hops = 0;
  GSource* timer = nullptr;
  bool timed_out = false;

  GRef<GInputStream> stream;
  // The body read in flight: its piece, and whether the body ended with it.
  std::function<void(Piece, bool)> reading;
  bool eof = false;
  std::string piece;
};
using ExchangePtr = std::shared_ptr<Exchange>;

struct Loop {
  GMainContext* context = nullptr;
  SoupSession* session = nullptr;
  GTlsDatabase* system_trust = nullptr;  // the session's own, kept for use_trust_file("")
  std::map<uint32_t, ExchangePtr> requests;
  std::map<uint32_t, ExchangePtr> bodies;
};

std::atomic<uint32_t> next_id{1};
std::atomic<bool> loop_started{false};

Loop& loop() {
  static Loop* the = [] {
    loop_started = true;
    auto* l = new Loop;
    l->context = g_main_context_new();
    auto ready = std::make_shared<std::promise<void>>();
    auto started = ready->get_future();
    std::thread([l, ready] {
      g_main_context_push_thread_default(l->context);
      // No I/O time limit of its own: callers race their requests against
      // their own timers and cancel.
      l->session = soup_session_new_with_options("timeout", 0u, "max-conns", 64,
                                                 "max-conns-per-host", 8, nullptr);
      // No hidden authentication: a 401 reaches the page as it is.
      soup_session_remove_feature_by_type(l->session, SOUP_TYPE_AUTH_MANAGER);
      l->system_trust = soup_session_get_tls_database(l->session);
      if (l->system_trust) g_object_ref(l->system_trust);
      ready->set_value();
      GMainLoop* main_loop = g_main_loop_new(l->context, FALSE);
      g_main_loop_run(main_loop);
    }).detach();
    started.wait();
    return l;
  }();
  return *the;
}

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

ExchangePtr* hold(const ExchangePtr& x) { return new ExchangePtr(x); }
ExchangePtr release(gpointer data) {
  std::unique_ptr<ExchangePtr> held(static_cast<ExchangePtr*>(data));
  return *held;
}

void stop_timer(Exchange& x) {
  if (!x.timer) return;
  g_source_destroy(x.timer);
  g_source_unref(x.timer);
  x.timer = nullptr;
}

void answer_waiting(Exchange& x, Result result) {
  FacilityAnswer answer = std::move(x.waiting);
  x.waiting = nullptr;
  if (answer) answer(std::move(result));
}

void forget(Exchange& x) {
  Loop& l = loop();
  auto r = l.requests.find(x.rid);
  if (r != l.requests.end() && r->second.get() == &x) l.requests.erase(r);
  if (x.body_id) l.bodies.erase(x.body_id);
}

void answer_reading(Exchange& x, Piece piece) {
  auto answer = std::move(x.reading);
  x.reading = nullptr;
  if (answer) answer(std::move(piece), x.eof);
}

void fail(const ExchangePtr& x, std::string message) {
  stop_timer(*x);
  forget(*x);
  if (x->reading) answer_reading(*x, std::unexpected(message));
  answer_waiting(*x, std::unexpected(std::move(message)));
}

bool is_redirect(guint status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool same_origin(GUri* a, GUri* b) {
  return iequals(text_or_empty(g_uri_get_scheme(a)), text_or_empty(g_uri_get_scheme(b))) &&
         iequals(text_or_empty(g_uri_get_host(a)), text_or_empty(g_uri_get_host(b))) &&
         g_uri_get_port(a) == g_uri_get_port(b);
}

void remove_header(Request& r, std::string_view name) {
  std::erase_if(r.headers, [&](const auto& h) { return iequals(h.first, name); });
}

void start_hop(const ExchangePtr& x);

// Turns a redirect answer into the next hop, the way a browser's fetch does.
std::expected<void, std::string> follow(Exchange& x, guint status, const char* location) {
  if (x.hops >= x.request.max_redirections)
    return std::unexpected("too many redirections (more than " +
                           std::to_string(x.request.max_redirections) + ") for url (" +
                           x.request.url + ")");
  GUriRef base(g_uri_parse(x.request.url.c_str(), kUriFlags, nullptr));
  GErr err;
  GUriRef next(g_uri_parse_relative(base.get(), location, kUriFlags, err.out()));
  if (!next)
    return std::unexpected("error following a redirect from " + x.request.url +
                           ": invalid Location \"" + location + "\": " + err.message());
  GStr next_url(g_uri_to_string(next.get()));
  if (auto ok = http::check_url(next_url.get(), x.scopes); !ok) return ok;

  Request& r = x.request;
  bool to_get = ((status == 301 || status == 302) && r.method == "POST") ||
                (status == 303 && r.method != "GET" && r.method != "HEAD");
  if (to_get) {
    r.method = "GET";
    r.body.reset();
    for (const char* h : {"Content-Type", "Content-Length", "Content-Encoding", "Content-Language",
                          "Content-Location"})
      remove_header(r, h);
  }
  if (!same_origin(base.get(), next.get())) remove_header(r, "Authorization");
  r.url = next_url.get();
  ++x.hops;
  return {};
}

json head_of(SoupMessage* msg, const std::string& url, uint32_t body_id) {
  json headers = json::array();
  soup_message_headers_foreach(
      soup_message_get_response_headers(msg),
      [](const char* name, const char* value, gpointer out) {
        static_cast<json*>(out)->push_back(json::array({name, value}));
      },
      &headers);
  return {{"status", soup_message_get_status(msg)},
          {"statusText", text_or_empty(soup_message_get_reason_phrase(msg))},
          {"headers", std::move(headers)},
          {"url", url},
          {"rid", body_id}};
}

void on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  ExchangePtr x = release(data);
  GErr err;
  GInputStream* raw = soup_session_send_finish(SOUP_SESSION(source), result, err.out());
  GRef<GInputStream> stream(raw);
  SoupMessage* msg = x->message.get();
  g_signal_handlers_disconnect_by_data(msg, x.get());
  stop_timer(*x);
  if (!raw) {
    if (x->timed_out)
      return fail(x, "connect timed out after " + std::to_string(*x->request.connect_timeout_ms) +
                         " ms for url (" + x->request.url + ")");
    if (g_cancellable_is_cancelled(x->cancel.get())) return fail(x, "Request cancelled");
    return fail(x, "error sending request for url (" + x->request.url + "): " + err.message());
  }

  guint status = soup_message_get_status(msg);
  const char* location =
      soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
  if (is_redirect(status) && location && x->request.max_redirections > 0) {
    if (auto next = follow(*x, status, location); !next) return fail(x, next.error());
    return start_hop(x);
  }

  Loop& l = loop();
  x->stream = std::move(stream);
  x->state = Exchange::State::open;
  x->body_id = next_id++;
  l.bodies[x->body_id] = x;
  answer_waiting(*x, head_of(msg, x->request.url, x->body_id));
}

void on_network_event(SoupMessage*, GSocketClientEvent event, GIOStream*, gpointer data) {
  if (event == G_SOCKET_CLIENT_COMPLETE) stop_timer(*static_cast<Exchange*>(data));
}

void on_wrote_headers(SoupMessage*, gpointer data) { stop_timer(*static_cast<Exchange*>(data)); }

void start_hop(const ExchangePtr& x) {
  const Request& r = x->request;
  GUriRef uri(g_uri_parse(r.url.c_str(), kUriFlags, nullptr));
  SoupMessage* msg = uri ? soup_message_new_from_uri(r.method.c_str(), uri.get()) : nullptr;
  if (!msg) return fail(x, "error sending request for url (" + r.url + "): not a usable address");
  x->message = GRef<SoupMessage>(msg);
  soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(msg);
  for (const auto& [name, value] : r.headers)
    soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (r.body) {
    GOwned<GBytes, g_bytes_unref> bytes(g_bytes_new(r.body->data(), r.body->size()));
    soup_message_set_request_body_from_bytes(msg, nullptr, bytes.get());
  }
  if (r.connect_timeout_ms) {
    // Ends when the connection is up (TLS included) or, on a pooled
    // connection, when the request's headers are written.
    g_signal_connect(msg, "network-event", G_CALLBACK(on_network_event), x.get());
    g_signal_connect(msg, "wrote-headers", G_CALLBACK(on_wrote_headers), x.get());
    x->timer = g_timeout_source_new(*r.connect_timeout_ms);
    g_source_set_callback(
        x->timer,
        [](gpointer data) -> gboolean {
          auto& held = *static_cast<ExchangePtr*>(data);
          held->timed_out = true;
          g_cancellable_cancel(held->cancel.get());
          return G_SOURCE_CONTINUE;  // stop_timer destroys it
        },
        hold(x), [](gpointer data) { delete static_cast<ExchangePtr*>(data); });
    g_source_attach(x->timer, loop().context);
  }
  soup_session_send_async(loop().session, msg, G_PRIORITY_DEFAULT, x->cancel.get(), on_sent,
                          hold(x));
}

void on_read(GObject* source, GAsyncResult* result, gpointer data) {
  ExchangePtr x = release(data);
  GErr err;
  gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, err.out());
  if (n < 0) {
    bool cancelled = g_cancellable_is_cancelled(x->cancel.get());
    return fail(x, cancelled ? std::string("Request cancelled")
                             : "error reading a response body: " + std::string(err.message()));
  }
  if (n == 0) {
    forget(*x);
    return answer_reading(*x, std::nullopt);
  }
  // Take whatever else has already arrived, up to one piece.
  size_t filled = n;
  if (G_IS_POLLABLE_INPUT_STREAM(source) &&
      g_pollable_input_stream_can_poll(G_POLLABLE_INPUT_STREAM(source))) {
    while (filled < x->piece.size()) {
      gssize more = g_pollable_input_stream_read_nonblocking(
          G_POLLABLE_INPUT_STREAM(source), x->piece.data() + filled, x->piece.size() - filled,
          nullptr, nullptr);
      if (more == 0) x->eof = true;
      if (more <= 0) break;  // would block, or an error the next read reports
      filled += more;
    }
  }
  x->piece.resize(filled);
  answer_reading(*x, std::move(x->piece));
}

std::expected<uint32_t, std::string> rid_of(const Args& args) { return args.u32("rid"); }

}  // namespace

// --- decoding and checks ----------------------------------------------------

std::expected<void, std::string> check_url(const std::string& url, const ScopeSet& scopes) {
  SHELL_TRY(uri, parse_url(url));
  if (!is_https(uri.get()))
    return std::unexpected(url_scheme(url) == "https"
                               ? "invalid url \"" + url + "\": it names no host"
                               : refused(url));
  if (has_credentials(uri.get()))
    return std::unexpected("url not allowed: an address may not carry a user name or password");
  return shell::check_url(url, scopes);
}

std::expected<Request, std::string> decode_request(const Args& args) {
  Request r;
  SHELL_TRY(url, args.text("url"));
  r.url = std::move(url);

  SHELL_TRY(method, args.opt_text("method"));
  if (method) {
    if (!is_token(*method)) return std::unexpected("invalid HTTP method \"" + *method + "\"");
    r.method = *method;
    for (const char* standard : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"})
      if (iequals(r.method, standard)) r.method = standard;
  }

  const json& raw = args.raw();
  if (raw.contains("headers") && !raw["headers"].is_null()) {
    const json& list = raw["headers"];
    bool pairs = list.is_array();
    for (const json& h : list)
      pairs = pairs && h.is_array() && h.size() == 2 && h[0].is_string() && h[1].is_string();
    if (!pairs) return std::unexpected(args.error("headers", "a list of [name, value] pairs"));
    for (const json& h : list) {
      std::string name = h[0], value = h[1];
      if (!is_token(name)) return std::unexpected("invalid header name \"" + name + "\"");
      if (value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
        return std::unexpected("invalid value of header \"" + name +
                               "\": it holds a line break or a NUL character");
      r.headers.emplace_back(std::move(name), std::move(value));
    }
  }

  if (raw.contains("body") && !raw["body"].is_null())
    return std::unexpected(
        args.error("body", "nothing: send the body as Base64 text under `bodyBase64`"));
  SHELL_TRY(body, args.opt_text("bodyBase64"));
  if (body) {
    auto size = base64_decoded_size(*body);
    if (!size) return std::unexpected("invalid `bodyBase64`: " + size.error());
    if (*size > kMaxRequestBody)
      return std::unexpected("request body of " + std::to_string(*size) +
                             " bytes is larger than the limit of " +
                             std::to_string(kMaxRequestBody) + " bytes");
    r.body = *base64_decode(*body);
  }

  if (raw.contains("connectTimeout") && !raw["connectTimeout"].is_null()) {
    SHELL_TRY(ms, args.u32("connectTimeout"));
    r.connect_timeout_ms = ms;
  }
  if (raw.contains("maxRedirections") && !raw["maxRedirections"].is_null()) {
    SHELL_TRY(n, args.u32("maxRedirections"));
    r.max_redirections = n;
  }
  return r;
}

// --- operations -------------------------------------------------------------

namespace {

// The bytes of the bodies of the requests prepared and not yet sent, and
// (into `count`) how many those are.
size_t prepared_bytes(const Loop& l, size_t* count = nullptr) {
  size_t waiting = 0, bytes = 0;
  for (const auto& [rid, other] : l.requests) {
    if (other->state != Exchange::State::prepared) continue;
    ++waiting;
    bytes += other->request.body ? other->request.body->size() : 0;
  }
  if (count) *count = waiting;
  return bytes;
}

}  // namespace

Started fetch(const Args& args, const ScopeSet& scopes, const FacilityAnswer& answer,
              uint64_t view) {
  SHELL_TRY(request, decode_request(args));
  SHELL_CHECK(http::check_url(request.url, scopes));
  auto x = std::make_shared<Exchange>();
  x->rid = next_id++;
  x->view = view;
  x->request = std::move(request);
  x->scopes = scopes;
  post([x, answer] {
    Loop& l = loop();
    size_t waiting = 0,
           bytes = prepared_bytes(l, &waiting) + (x->request.body ? x->request.body->size() : 0);
    if (waiting >= kMaxPrepared)
      return answer(std::unexpected("too many requests prepared and not sent (" +
                                    std::to_string(waiting) + "); send or cancel some first"));
    if (bytes > kMaxPreparedBodyBytes)
      return answer(std::unexpected("the bodies of the requests prepared and not sent would pass " +
                                    std::to_string(kMaxPreparedBodyBytes >> 20) +
                                    " MB; send or cancel some first"));
    l.requests[x->rid] = x;
    answer(json(x->rid));
  });
  return {};
}

Started fetch_send(const Args& args, const FacilityAnswer& answer) {
  SHELL_TRY(rid, rid_of(args));
  post([rid, answer]() mutable {
    Loop& l = loop();
    auto it = l.requests.find(rid);
    if (it == l.requests.end())
      return answer(std::unexpected("no request with id " + std::to_string(rid)));
    ExchangePtr x = it->second;
    if (x->state != Exchange::State::prepared)
      return answer(std::unexpected("request " + std::to_string(rid) + " was already sent"));
    x->waiting = std::move(answer);
    if (g_cancellable_is_cancelled(x->cancel.get())) return fail(x, "Request cancelled");
    x->state = Exchange::State::sending;
    start_hop(x);
  });
  return {};
}

namespace {

// Starts a read of whatever of the body has arrived, at least one byte (it
// waits for one) and at most `most`; `answer` gets the piece and whether
// the body ended with it.
void start_read(uint32_t body_id, size_t most, std::function<void(Piece, bool)> answer) {
  most = std::clamp<size_t>(most, 1, kMaxPart);
  post([body_id, most, answer = std::move(answer)]() mutable {
    Loop& l = loop();
    auto it = l.bodies.find(body_id);
    if (it == l.bodies.end())
      return answer(std::unexpected("no response body with id " + std::to_string(body_id)), false);
    ExchangePtr x = it->second;
    if (x->reading)
      return answer(std::unexpected("a read of response body " + std::to_string(body_id) +
                                    " is already waiting"),
                    false);
    if (x->eof) {
      forget(*x);
      return answer(std::nullopt, true);
    }
    x->reading = std::move(answer);
    // Room for a piece, left unfilled: the read fills what it reports.
    x->piece.resize_and_overwrite(most, [](char*, size_t n) { return n; });
    g_input_stream_read_async(x->stream.get(), x->piece.data(), x->piece.size(), G_PRIORITY_DEFAULT,
                              x->cancel.get(), on_read, hold(x));
  });
}

}  // namespace

void read_body(uint32_t body_id, PieceAnswer answer) {
  start_read(body_id, kMaxPiece,
             [answer = std::move(answer)](Piece piece, bool) { answer(std::move(piece)); });
}

void cancel_body(uint32_t body_id) {
  post([body_id] {
    Loop& l = loop();
    auto it = l.bodies.find(body_id);
    if (it == l.bodies.end()) return;
    ExchangePtr x = it->second;
    g_cancellable_cancel(x->cancel.get());
    forget(*x);
  });
}

void read_body_part(uint32_t body_id, size_t most, PartAnswer answer) {
  start_read(body_id, most, [body_id, answer = std::move(answer)](Piece piece, bool ended) {
    if (!piece) return answer(std::unexpected(std::move(piece.error())));
    // A body that has ended is gone with its last part.
    if (ended) cancel_body(body_id);
    answer(Part{*piece ? std::move(**piece) : std::string(), ended || !*piece});
  });
}

void add_body_part(uint32_t rid, uint64_t view, std::string bytes, DoneAnswer answer) {
  post([rid, view, bytes = std::move(bytes), answer = std::move(answer)]() mutable {
    Loop& l = loop();
    auto it = l.requests.find(rid);
    // Only the page that prepared a request adds to its body.
    if (it == l.requests.end() || it->second->view != view)
      return answer(std::unexpected("no request with id " + std::to_string(rid)));
    ExchangePtr x = it->second;
    if (x->state != Exchange::State::prepared || g_cancellable_is_cancelled(x->cancel.get()))
      return answer(std::unexpected("request " + std::to_string(rid) + " was already sent"));
    size_t held = x->request.body ? x->request.body->size() : 0;
    if (held + bytes.size() > kMaxRequestBody)
      return answer(std::unexpected("request body of " + std::to_string(held + bytes.size()) +
                                    " bytes is larger than the limit of " +
                                    std::to_string(kMaxRequestBody) + " bytes"));
    if (prepared_bytes(l) + bytes.size() > kMaxPreparedBodyBytes)
      return answer(std::unexpected("the bodies of the requests prepared and not sent would pass " +
                                    std::to_string(kMaxPreparedBodyBytes >> 20) +
                                    " MB; send or cancel some first"));
    if (x->request.body)
      x->request.body->append(bytes);
    else
      x->request.body = std::move(bytes);
    answer({});
  });
}

void forget_view(uint64_t view) {
  // No request was ever made: nothing to end, and no HTTP thread to start.
  if (view == 0 || !loop_started) return;
  post([view] {
    Loop& l = loop();
    std::vector<ExchangePtr> gone;
    for (const auto& [rid, x] : l.requests)
      if (x->view == view) gone.push_back(x);
    for (const auto& [id, x] : l.bodies)
      if (x->view == view) gone.push_back(x);
    for (const ExchangePtr& x : gone) {
      g_cancellable_cancel(x->cancel.get());
      // A send or a read in flight reports the cancel and forgets it; a
      // prepared request or an open body with no read waiting goes now.
      if (x->state == Exchange::State::prepared ||
          (x->state == Exchange::State::open && !x->reading))
        forget(*x);
    }
  });
}

Started fetch_read_body(const Args& args, const FacilityAnswer& answer) {
  SHELL_TRY(rid, rid_of(args));
  read_body(rid, [answer](Piece piece) {
    if (!piece) return answer(std::unexpected(std::move(piece.error())));
    if (!*piece) return answer(json{{"done", true}});
    answer(json{{"data", base64_encode(**piece)}});
  });
  return {};
}

Started fetch_cancel(const Args& args, const FacilityAnswer& answer) {
  SHELL_TRY(rid, rid_of(args));
  post([rid, answer] {
    Loop& l = loop();
    auto it = l.requests.find(rid);
    if (it != l.requests.end()) {
      ExchangePtr x = it->second;
      g_cancellable_cancel(x->cancel.get());
      // A prepared request stays until its send reports the cancel; a sent
      // one ends with its body.
      if (x->state == Exchange::State::open) forget(*x);
    }
    answer(json(nullptr));
  });
  return {};
}

Started fetch_cancel_body(const Args& args, const FacilityAnswer& answer) {
  SHELL_TRY(rid, rid_of(args));
  cancel_body(rid);
  post([answer] { answer(json(nullptr)); });
  return {};
}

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
      if (!file)
        return done->set_value(std::unexpected("cannot load " + pem_path + ": " + err.message()));
      db = file.get();
    }
    soup_session_set_tls_database(l.session, db);
    soup_session_abort(l.session);
    done->set_value({});
  });
  return result.get();
}

}  // namespace shell::http

namespace shell {

Started http_fetch(Shell&, const Args& args, const FacilityCall& call,
                   const FacilityAnswer& answer) {
  return http::fetch(args, call.scopes, answer, call.caller.view_id);
}
Started http_fetch_send(Shell&, const Args& args, const FacilityCall&,
                        const FacilityAnswer& answer) {
  return http::fetch_send(args, answer);
}
Started http_fetch_read_body(Shell&, const Args& args, const FacilityCall&,
                             const FacilityAnswer& answer) {
  return http::fetch_read_body(args, answer);
}
Started http_fetch_cancel(Shell&, const Args& args, const FacilityCall&,
                          const FacilityAnswer& answer) {
  return http::fetch_cancel(args, answer);
}
Started http_fetch_cancel_body(Shell&, const Args& args, const FacilityCall&,
                               const FacilityAnswer& answer) {
  return http::fetch_cancel_body(args, answer);
}

}  // namespace shell
