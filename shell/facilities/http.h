// The HTTP facility: the page's requests to https addresses, with streamed
// response bodies and cancel.
//
// A request is prepared (`http.fetch`), sent (`http.fetch_send`), and its body
// read piece by piece (`http.fetch_read_body`) until it reports its end.
// Everything runs on the shell's one HTTP client (shell/http_client.h): its
// HTTP thread and its session, so a large body never holds up the GTK main
// loop, with TLS checked against the system trust store.
//
// Rules kept on every request: only https addresses, each redirect hop
// checked again against the call's scope (the client follows redirects as a
// browser's fetch does, dropping the Authorization header on a redirect to
// another origin); header names
// must be tokens and values free of line breaks; bodies above
// `kMaxRequestBody` refused; past `kMaxPrepared` requests (or
// `kMaxPreparedBodyBytes` of their bodies) prepared and not yet sent, a
// further one is refused until some are sent or cancelled.
//
// Shapes (JSON, camelCase keys):
//   http.fetch        {url, method?, headers?: [[name, value]...], bodyBase64?,
//                      connectTimeout? (ms), maxRedirections? (default 20;
//                      0 answers a redirect as it is)}          -> request id
//   http.fetch_send   {rid} -> {status, statusText, headers: [[name, value]...],
//                               url (the final address), rid (the body's id)}
//   http.fetch_read_body   {rid: body id} -> {data: Base64 text} | {done: true}
//   http.fetch_cancel      {rid: request id} -> null (also ends its body)
//   http.fetch_cancel_body {rid: body id}    -> null
//
// Uses: the facility table (shell/facilities.cc) names the five handlers; the
// UI's request helpers call them through src/lib/shell/facilities.ts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/facility.h"
#include "shell/http_client.h"

namespace shell::http {

inline constexpr size_t kMaxRequestBody = 64u << 20;  // decoded bytes
inline constexpr size_t kMaxPiece = 512u << 10;       // bytes per body read
inline constexpr size_t kMaxPart = 4u << 20;          // bytes per part (`read_body_part`)
// Requests prepared and not yet sent: at most this many at once, holding
// bodies of at most this many bytes together.
inline constexpr size_t kMaxPrepared = 256;
inline constexpr size_t kMaxPreparedBodyBytes = 128u << 20;

// A decoded `http.fetch` call.
std::expected<Request, std::string> decode_request(const Args& args);

// Whether the page may send to `url`: an absolute https address without
// credentials, admitted by the scope's URL patterns (shell/scope.h; no allow
// entries admit nothing). The refusal names the address.
std::expected<void, std::string> check_url(const std::string& url, const ScopeSet& scopes);

// The operations without the shell: each answers once, from the HTTP thread,
// or returns the error of its arguments at once.
// `view` is the web view whose page prepared the request: when that page
// goes (`forget_view`), its requests and bodies end.
Started fetch(const Args& args, const ScopeSet& scopes, const FacilityAnswer& answer,
              uint64_t view = 0);
Started fetch_send(const Args& args, const FacilityAnswer& answer);
Started fetch_read_body(const Args& args, const FacilityAnswer& answer);
Started fetch_cancel(const Args& args, const FacilityAnswer& answer);
Started fetch_cancel_body(const Args& args, const FacilityAnswer& answer);

// A response body's bytes without the JSON shape: the next piece (at most
// `kMaxPiece` bytes), std::nullopt at the body's end, or the error that ended
// it. `read_body` answers once, from the HTTP thread; one read of a body
// waits at a time. `cancel_body` ends the body (a waiting read reports the
// cancel).
using Piece = std::expected<std::optional<std::string>, std::string>;
using PieceAnswer = std::function<void(Piece)>;
void read_body(uint32_t body_id, PieceAnswer answer);
void cancel_body(uint32_t body_id);

// A larger piece of a body: whatever of it has arrived, at least one byte
// (the read waits for one) and at most `most` (up to `kMaxPart`), with
// whether the body ended with it (an ended body is gone). The own-page
// scheme answers a page's read of a large body with one of these.
struct Part {
  std::string bytes;
  bool end = false;
};
using PartAnswer = std::function<void(std::expected<Part, std::string>)>;
void read_body_part(uint32_t body_id, size_t most, PartAnswer answer);

// Adds `bytes` to the body of request `rid`, prepared and not yet sent by
// the page of `view` (the own-page scheme hands a page's large request body
// over this way, as bytes). Answers once, from the HTTP thread; refused for
// a request of another page, one sent or cancelled, or past the limits.
using DoneAnswer = std::function<void(std::expected<void, std::string>)>;
void add_body_part(uint32_t rid, uint64_t view, std::string bytes, DoneAnswer answer);

// The page of `view` has gone (a reload, a new page, the window closed): its
// requests and bodies end, and a read of one that waits reports the cancel.
void forget_view(uint64_t view);

}  // namespace shell::http

namespace shell {

// The rows of the facility table (as `later` handlers).
Started http_fetch(Shell& shell, const Args& args, const FacilityCall& call,
                   const FacilityAnswer& answer);
Started http_fetch_send(Shell& shell, const Args& args, const FacilityCall& call,
                        const FacilityAnswer& answer);
Started http_fetch_read_body(Shell& shell, const Args& args, const FacilityCall& call,
                             const FacilityAnswer& answer);
Started http_fetch_cancel(Shell& shell, const Args& args, const FacilityCall& call,
                          const FacilityAnswer& answer);
Started http_fetch_cancel_body(Shell& shell, const Args& args, const FacilityCall& call,
                               const FacilityAnswer& answer);

}  // namespace shell
