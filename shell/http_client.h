// The shell's one HTTP client: one HTTP thread with a main context of its
// own and one SoupSession, on which every request the shell makes runs (the
// page's, through the HTTP facility, and the self-update's download), so
// that TLS, the trust store and pooled connections are the same for all and
// a large body never holds up the GTK main loop. Every libsoup object is
// touched only on that thread: `post` runs work there, and `send_request` and `read_some`
// are called there and answer there.
//
// `send_request` follows redirects itself, the way a browser's fetch does (libsoup
// follows none): the address of each further hop is checked again by the
// caller's rule before it is sent; a 303, or a 301 or 302 of a POST, becomes
// a GET without its body; the Authorization header is dropped on a hop to
// another origin. TLS is checked against the system trust store
// (glib-networking); there is no hidden authentication (a 401 reaches the
// caller as it is) and no I/O time limit of the session's own: callers race
// their requests against their own timers and cancel.
//
// Uses: the HTTP facility (shell/facilities/http.cc), the self-update's
// download (shell/update/fetch.cc).
#pragma once

#include <libsoup/soup.h>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/gobject.h"

namespace shell::http {

inline constexpr uint32_t kDefaultMaxRedirections = 20;

// What is sent: the first hop's address, and what every hop carries.
struct Request {
  std::string url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
  // Until the connection is up (TLS included) or, on a pooled connection,
  // until the request's headers are written.
  std::optional<uint32_t> connect_timeout_ms;
  // 0 answers a redirect as it is.
  uint32_t max_redirections = kDefaultMaxRedirections;
};

// Runs `fn` on the HTTP thread, which starts on the first use.
void post(std::function<void()> fn);

// Whether the HTTP thread has started (nothing was ever sent otherwise).
bool started();

// The caller's rule for the address of a further hop: nothing, or the
// refusal.
using HopCheck = std::function<std::expected<void, std::string>(const std::string& url)>;

// Why a send ended without a response, with the message in the HTTP
// facility's words; `detail` is the system's reason where there is one, and
// `url` the address of the hop that failed.
struct SendError {
  enum class Kind {
    refused,          // the hop check's refusal (its own message)
    invalid_address,  // no request can be made of the address
    timed_out,        // the connect time limit passed
    cancelled,        // the caller's cancellable
    unreachable,      // the exchange failed (DNS, connection, TLS, ...)
    too_many_redirects,
    bad_location,  // a redirect to an address that does not resolve
  } kind;
  std::string message;
  std::string detail;
  std::string url;
};

// The answer to the last hop: its message (status and headers), its body,
// and its address.
struct Response {
  GRef<SoupMessage> message;
  GRef<GInputStream> body;
  std::string url;
};

using SendAnswer = std::function<void(std::expected<Response, SendError>)>;

// On the HTTP thread: sends `request`, following redirects as above with
// `check` on every further hop (the caller checks the first); `cancel` ends
// it at any stage. `answer` is called once, on the HTTP thread.
void send_request(Request request, GCancellable* cancel, HopCheck check, SendAnswer answer);

// What a read of a body took: `size` bytes (0 at the end of the body), and
// whether the body ended with them.
struct Read {
  size_t size = 0;
  bool end = false;
};
struct ReadError {
  bool cancelled = false;
  std::string detail;
};
using ReadAnswer = std::function<void(std::expected<Read, ReadError>)>;

// On the HTTP thread: reads into `into` whatever of `body` has arrived, at
// least one byte (it waits for one) and at most `room`. `into` stays the
// caller's until `answer`, which is called once, on the HTTP thread.
void read_some(GInputStream* body, char* into, size_t room, GCancellable* cancel,
               ReadAnswer answer);

// For tests: trust only the certificates of a PEM file in place of the
// system store ("" goes back to the system store). Closes pooled connections.
std::expected<void, std::string> use_trust_file(const std::string& pem_path);

}  // namespace shell::http
