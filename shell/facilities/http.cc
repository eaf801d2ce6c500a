#include "shell/facilities/http.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "shell/gobject.h"
#include "shell/scope.h"
#include "shell/text.h"

namespace shell::http {

namespace {

// --- checks of what the page sends -----------------------------------------

bool is_tchar(unsigned char c) {
  return g_ascii_isalnum(c) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
}

bool is_token(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c == 0 || !is_tchar(c)) return false;
  return true;
}

std::string text_or_empty(const char* s) { return s ? s : ""; }

std::string refused(const std::string& url) {
  return "url not allowed on the configured scope: " + url;
}

// --- the exchanges ----------------------------------------------------------
//
// Every exchange lives on the HTTP thread (shell/http_client.h): the maps
// below and every libsoup object are touched only there.

struct Exchange {
  uint32_t rid = 0;
  uint32_t body_id = 0;
  uint64_t view = 0;  // the page's web view, 0: none
  Request request;
  ScopeSet scopes;
  GRef<GCancellable> cancel{g_cancellable_new()};
  enum class State { prepared, sending, open } state = State::prepared;
  FacilityAnswer waiting;  // the send in flight

  Response response;  // once sent: the last hop's message and body
  // The body read in flight: its piece, and whether the body ended with it.
  std::function<void(Piece, bool)> reading;
  bool eof = false;
  std::string piece;
};
using ExchangePtr = std::shared_ptr<Exchange>;

struct Table {
  std::map<uint32_t, ExchangePtr> requests;
  std::map<uint32_t, ExchangePtr> bodies;
};

std::atomic<uint32_t> next_id{1};

Table& table() {
  static Table the;
  return the;
}

void answer_waiting(Exchange& x, Result result) {
  FacilityAnswer answer = std::move(x.waiting);
  x.waiting = nullptr;
  if (answer) answer(std::move(result));
}

void forget(Exchange& x) {
  Table& t = table();
  auto r = t.requests.find(x.rid);
  if (r != t.requests.end() && r->second.get() == &x) t.requests.erase(r);
  if (x.body_id) t.bodies.erase(x.body_id);
}

void answer_reading(Exchange& x, Piece piece) {
  auto answer = std::move(x.reading);
  x.reading = nullptr;
  if (answer) answer(std::move(piece), x.eof);
}

void fail(const ExchangePtr& x, std::string message) {
  forget(*x);
  if (x->reading) answer_reading(*x, std::unexpected(message));
  answer_waiting(*x, std::unexpected(std::move(message)));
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

void start_send(const ExchangePtr& x) {
  ScopeSet scopes = x->scopes;
  auto check = [scopes](const std::string& url) { return http::check_url(url, scopes); };
  send_request(x->request, x->cancel.get(), check, [x](std::expected<Response, SendError> sent) {
    if (!sent) return fail(x, std::move(sent.error().message));
    x->response = std::move(*sent);
    x->state = Exchange::State::open;
    x->body_id = next_id++;
    table().bodies[x->body_id] = x;
    answer_waiting(*x, head_of(x->response.message.get(), x->response.url, x->body_id));
  });
}

void on_read(const ExchangePtr& x, std::expected<Read, ReadError> read) {
  if (!read)
    return fail(x, read.error().cancelled
                       ? std::string("Request cancelled")
                       : "error reading a response body: " + read.error().detail);
  if (read->size == 0) {
    forget(*x);
    return answer_reading(*x, std::nullopt);
  }
  x->eof = read->end;
  x->piece.resize(read->size);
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
size_t prepared_bytes(const Table& l, size_t* count = nullptr) {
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
    Table& l = table();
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
    Table& l = table();
    auto it = l.requests.find(rid);
    if (it == l.requests.end())
      return answer(std::unexpected("no request with id " + std::to_string(rid)));
    ExchangePtr x = it->second;
    if (x->state != Exchange::State::prepared)
      return answer(std::unexpected("request " + std::to_string(rid) + " was already sent"));
    x->waiting = std::move(answer);
    if (g_cancellable_is_cancelled(x->cancel.get())) return fail(x, "Request cancelled");
    x->state = Exchange::State::sending;
    start_send(x);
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
    Table& l = table();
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
    read_some(x->response.body.get(), x->piece.data(), x->piece.size(), x->cancel.get(),
              [x](std::expected<Read, ReadError> r) { on_read(x, std::move(r)); });
  });
}

}  // namespace

void read_body(uint32_t body_id, PieceAnswer answer) {
  start_read(body_id, kMaxPiece,
             [answer = std::move(answer)](Piece piece, bool) { answer(std::move(piece)); });
}

void cancel_body(uint32_t body_id) {
  post([body_id] {
    Table& l = table();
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
    Table& l = table();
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
  if (view == 0 || !started()) return;
  post([view] {
    Table& l = table();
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
    Table& l = table();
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
