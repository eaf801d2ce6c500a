/*
 * Downloads over https with calls that block the caller while the exchange runs on the HTTP
 * thread. `fetch` checks the address, then passes the request and after it one read at a time to
 * `Download::wait`, which posts the work and sleeps until the answer comes. The caller must
 * therefore be on another thread than the HTTP one. Status and announced length are judged before
 * the first byte reaches the sink. `fetch_text` takes the same path with a string as its sink.
 */
#include "shell/update/fetch.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>

#include "shell/gobject.h"
#include "shell/http_client.h"
#include "shell/scope.h"

namespace update {

namespace {

namespace http = shell::http;

// The longest the download waits for the server to answer or to send more.
constexpr std::chrono::seconds kQuiet{60};
// The buffer size, and so the most that one call of the sink can get.
constexpr size_t kPiece = 64 * 1024;

// Has the form of the client's address check: `fetch` calls it on the first address and also hands
// it to `send_request`.
std::expected<void, std::string> https_only(const std::string& url) {
  auto uri = shell::parse_url(url);
  if (!uri || !shell::is_https(uri->get()))
    return std::unexpected("The update address is not an https address: " + url);
  return {};
}

// One download on the shell's HTTP client: its cancellable and, once
// answered, its response, both let go of on the HTTP thread.
class Download {
 public:
  Download() : cancel_(g_cancellable_new()) {}
  Download(const Download&) = delete;
  Download& operator=(const Download&) = delete;
  ~Download() {
    // The closure owns the response and a reference of its own to the cancellable, so both outlive
    // this object until the HTTP thread has run it. This covers the early returns of `fetch` too.
    http::post(
        [cancel = cancel_, response = std::move(response)] { g_cancellable_cancel(cancel.get()); });
  }

  // Starts `work` on the HTTP thread with the answer it is to give, and
  // waits for that answer. Past `kQuiet` without one the exchange is
  // cancelled, and the answer (which then reports the cancel) awaited.
  template <typename T, typename Work>
  T wait(Work work) {
    // Shared, because the exchange may keep the answer callback after `work` has returned, and a
    // promise can't be copied.
    auto done = std::make_shared<std::promise<T>>();
    auto answer = done->get_future();
    http::post([work, done] { work([done](T r) { done->set_value(std::move(r)); }); });
    // The limit starts anew with each wait: a body that sends a piece every 50 seconds is never
    // cut off, however long it takes.
    if (answer.wait_for(kQuiet) == std::future_status::timeout) {
      quiet_ = true;
      http::post([cancel = cancel_] { g_cancellable_cancel(cancel.get()); });
    }
    // Waits without a limit even after a cancel. The work refers to the caller's request and
    // buffer, which must not go away while the HTTP thread may still use them.
    return answer.get();
  }

  GCancellable* cancel() const { return cancel_.get(); }
  // The reason of a failure: the server's silence, or the system's.
  std::string reason(const std::string& detail) const {
    return quiet_ ? "Socket I/O timed out" : detail;
  }

  http::Response response;

 private:
  shell::GRef<GCancellable> cancel_;
  bool quiet_ = false;
};

// What the download needs of the response, read on the HTTP thread.
struct Head {
  std::expected<http::Response, http::SendError> sent;
  guint status = 0;
  bool location = false;
  // Empty when the header is missing or gives zero; the length checks are then skipped.
  std::optional<uint64_t> length;
};

std::string send_failure(const http::SendError& e, const Download& d) {
  using Kind = http::SendError::Kind;
  switch (e.kind) {
    case Kind::refused:
      return e.message;
    case Kind::invalid_address:
      return "The update address is not valid: " + e.url;
    case Kind::too_many_redirects:
      return "The update server redirected too often.";
    case Kind::bad_location:
      return "The update server redirected to an invalid address.";
    default:
      // After a timeout the system's detail would only tell of a cancelled operation, so `reason`
      // puts the silence in its place.
      return "Couldn't reach the update server: " + d.reason(e.detail);
  }
}

}  // namespace

std::expected<void, std::string> fetch(const std::string& url, const OnStart& on_start,
                                       const OnChunk& on_chunk, FetchLimits limits) {
  SHELL_CHECK(https_only(url));
  http::Request request;
  request.url = url;
  // A negative limit becomes 0; cast as it is, -1 would allow 4294967295 redirects.
  request.max_redirections = static_cast<uint32_t>(std::max(limits.max_redirects, 0));
  Download d;
  Head head = d.wait<Head>([&](auto answer) {
    http::send_request(request, d.cancel(), https_only, [answer](auto sent) {
      Head h{std::move(sent), 0, false, std::nullopt};
      if (h.sent) {
        SoupMessage* msg = h.sent->message.get();
        SoupMessageHeaders* headers = soup_message_get_response_headers(msg);
        h.status = soup_message_get_status(msg);
        h.location = soup_message_headers_get_one(headers, "Location") != nullptr;
        goffset length = soup_message_headers_get_content_length(headers);
        if (length > 0) h.length = static_cast<uint64_t>(length);
      }
      answer(std::move(h));
    });
  });
  if (!head.sent) return std::unexpected(send_failure(head.sent.error(), d));
  d.response = std::move(*head.sent);
  // Tested before the plain status check to give the clearer message. A redirect status that does
  // have a Location ends at the next check.
  if (SOUP_STATUS_IS_REDIRECTION(head.status) && !head.location)
    return std::unexpected("The update server sent a redirect without an address.");
  if (head.status != 200)
    return std::unexpected("The update server answered " + std::to_string(head.status) + ".");
  // Saves a useless download, but a server need not announce a length, so the loop counts as well.
  if (head.length && *head.length > limits.max_bytes)
    return std::unexpected("The update is larger than any update should be.");
  if (on_start) on_start(head.length);

  uint64_t total = 0;
  std::string buffer(kPiece, '\0');
  for (;;) {
    using Read = std::expected<http::Read, http::ReadError>;
    Read piece = d.wait<Read>([&](auto answer) {
      http::read_some(d.response.body.get(), buffer.data(), buffer.size(), d.cancel(), answer);
    });
    if (!piece) return std::unexpected("The download broke off: " + d.reason(piece.error().detail));
    if (piece->size == 0) break;
    // Counted before the sink sees the piece, so it never gets more than the limit. With a limit
    // of 100000 and pieces of 65536, the second makes 131072 and is not passed on.
    total += piece->size;
    if (total > limits.max_bytes)
      return std::unexpected("The update is larger than any update should be.");
    if (!on_chunk(buffer.data(), piece->size)) return std::unexpected("The download was stopped.");
    // The body ends with an empty read or with a piece marked as the last, whose bytes have been
    // handed over by now.
    if (piece->end) break;
  }
  if (head.length && total != *head.length)
    return std::unexpected("The download broke off before its end.");
  return {};
}

std::expected<std::string, std::string> fetch_text(const std::string& url, uint64_t max_bytes) {
  std::string out;
  auto r = fetch(url, {},
                 [&](const char* d, size_t n) {
                   out.append(d, n);
                   return true;
                 },
                 {max_bytes, 5});
  // Text that arrived before the failure is dropped.
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace update
