#include "shell/own_scheme.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "shell/access.h"
#include "shell/app.h"
#include "shell/facilities/fs.h"
#include "shell/facilities/http.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"
#include "shell/shell_impl.h"

namespace shell {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GOwned<GError, g_error_free> error(
      g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Answers `request` with `bytes`: never kept in a cache, with the header
// `X-Shell-End: 1` when `end`.
void respond_bytes(WebKitURISchemeRequest* request, guint status, const char* reason,
                   std::string bytes, const char* type, bool end = false) {
  auto* owned = new std::string(std::move(bytes));
  GOwned<GBytes, g_bytes_unref> body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      owned));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  webkit_uri_scheme_response_set_content_type(response.get(), type);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (end) soup_message_headers_append(headers, "X-Shell-End", "1");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// The view that made `request`, when it is an own view showing an own page.
const View* own_page_of(WebKitURISchemeRequest* request) {
  Shell::Impl* shell = running();
  WebKitWebView* web_view = webkit_uri_scheme_request_get_web_view(request);
  if (!shell || !web_view) return nullptr;
  for (const auto& [id, v] : shell->views)
    if (v->web_view == web_view)
      return v->own && is_own_address(webkit_web_view_get_uri(web_view)) ? v.get() : nullptr;
  return nullptr;
}

// The own page's calls through this scheme, for bytes that would otherwise
// cross the bridge as Base64 in JSON. Each comes from an own page with the
// run's secret in `X-Shell-Secret` (an upload also with the length of its
// bytes in `X-Shell-Length`) and the method its address takes, and is
// let through by the bridge's access check for the facility call it stands
// in for; refusals and failures answer a status other than 200 with their
// text.
//   GET  /.shell/http-body/ID          the next part of a response body
//   POST /.shell/http-request-body/ID  bytes added to a prepared request's body
//   POST /.shell/file-write?path=P[&append=1]   a file written (or appended to) with the bytes
// An allowed call: the view that made it and the scopes the access check
// gave; nothing once it is refused.
struct Allowed {
  const View* view;
  ScopeSet scopes;
};
std::optional<Allowed> allowed_call(WebKitURISchemeRequest* request, const char* method,
                                    const char* call) {
  const View* v = own_page_of(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* secret = headers ? soup_message_headers_get_one(headers, "X-Shell-Secret") : nullptr;
  const char* used = webkit_uri_scheme_request_get_http_method(request);
  if (!v || !secret || running()->secret != secret || !used || std::string_view(used) != method) {
    respond_bytes(request, 403, "Forbidden", "This address is for the application's own page only.",
                  "text/plain");
    return std::nullopt;
  }
  auto granted = check_access(call, {v->label, v->label, true});
  if (!granted) {
    respond_bytes(request, 403, "Forbidden", granted.error(), "text/plain");
    return std::nullopt;
  }
  return Allowed{v, std::move(*granted)};
}

// The id at the end of `path` after `prefix`: a decimal number of 32 bits.
std::optional<uint32_t> id_after(std::string_view path, std::string_view prefix) {
  std::string_view digits =
      path.starts_with(prefix) ? path.substr(prefix.size()) : std::string_view();
  bool number = !digits.empty() && digits.size() <= 10;
  for (char c : digits) number = number && g_ascii_isdigit(c);
  uint64_t value = number ? g_ascii_strtoull(std::string(digits).c_str(), nullptr, 10) : 0;
  if (!number || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

// Each read answers what has arrived of the body, at least a byte and at
// most `kBodyPart` bytes, so the page holds no more of a body than it has
// asked for; `X-Shell-End: 1` says the body ended with them.
constexpr size_t kBodyPart = 1u << 20;

void answer_body_part(WebKitURISchemeRequest* request, uint32_t body) {
  auto held = GRef<WebKitURISchemeRequest>::ref(request);
  // The request is let go on the main thread only.
  http::read_body_part(body, kBodyPart, [held = std::move(held)](auto part) mutable {
    run_on_main([held = std::move(held), part = std::move(part)]() mutable {
      if (!part)
        return respond_bytes(held.get(), 502, "Bad Gateway", std::move(part.error()), "text/plain");
      respond_bytes(held.get(), 200, "OK", std::move(part->bytes), "application/octet-stream",
                    part->end);
    });
  });
}

// The length the page interface declares for a request's body
// (`X-Shell-Length`, the decimal count of its bytes), or nothing.
std::optional<size_t> declared_length(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* text = headers ? soup_message_headers_get_one(headers, "X-Shell-Length") : nullptr;
  std::string_view digits = text ? text : "";
  if (digits.empty() || digits.size() > 15) return std::nullopt;
  size_t value = 0;
  for (char c : digits) {
    if (!g_ascii_isdigit(c)) return std::nullopt;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  return value;
}

// The request's body, read whole (WebKit hands it over in memory), or the
// reason it cannot be. The page interface hands over only a typed array's
// bytes and declares their length: a body that declares none, or more than
// `most`, is refused before a byte of it is asked for (the engine reads a
// Blob's or a form's parts through a registry this process lacks), and one
// that holds other than it declared is refused too.
std::expected<std::string, std::string> request_body(WebKitURISchemeRequest* request, size_t most) {
  auto declared = declared_length(request);
  if (!declared) return std::unexpected(std::string("The body declares no length of its bytes."));
  if (*declared > most)
    return std::unexpected("request body is larger than the limit of " + std::to_string(most) +
                           " bytes");
  std::string bytes;
  if (*declared == 0) return bytes;
  GRef<GInputStream> stream(webkit_uri_scheme_request_get_http_body(request));
  const std::string differs =
      "The body holds other than the " + std::to_string(*declared) + " bytes it declares.";
  if (!stream) return std::unexpected(differs);
  bytes.reserve(*declared);
  char buffer[64 * 1024];
  for (;;) {
    GErr error;
    // At most one byte past the declared length is read, to tell a longer body.
    size_t want = std::min(sizeof buffer, *declared + 1 - bytes.size());
    gssize n = g_input_stream_read(stream.get(), buffer, want, nullptr, error.out());
    if (n < 0)
      return std::unexpected(std::string("the request's body could not be read: ") +
                             error.message());
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    if (bytes.size() > *declared) return std::unexpected(differs);
  }
  if (bytes.size() != *declared) return std::unexpected(differs);
  return bytes;
}

// The answer to `request` once its work is done (from any thread): 200 with
// nothing, or 409 with the refusal's text. The request is let go on the main
// thread only.
template <class Done>
std::function<void(Done)> when_done(WebKitURISchemeRequest* request) {
  return [held = GRef<WebKitURISchemeRequest>::ref(request)](Done done) {
    run_on_main([held, done = std::move(done)]() mutable {
      if (!done)
        return respond_bytes(held.get(), 409, "Conflict", std::move(done.error()), "text/plain");
      respond_bytes(held.get(), 200, "OK", "", "text/plain");
    });
  };
}

void add_request_body(WebKitURISchemeRequest* request, const View& v, uint32_t rid) {
  auto bytes = request_body(request, http::kMaxRequestBody);
  if (!bytes)
    return respond_bytes(request, 400, "Bad Request", std::move(bytes.error()), "text/plain");
  http::add_body_part(rid, v.id, std::move(*bytes),
                      when_done<std::expected<void, std::string>>(request));
}

// A file written with the request's bytes, through the file facility's own
// checks (its scopes and links) as `fs.write_file` does.
void write_file_from(WebKitURISchemeRequest* request, const Allowed& allowed, GUri* uri) {
  const char* query = g_uri_get_query(uri);
  GOwned<GHashTable, g_hash_table_unref> params(
      query ? g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr) : nullptr);
  const char* path =
      params ? static_cast<const char*>(g_hash_table_lookup(params.get(), "path")) : nullptr;
  const char* append =
      params ? static_cast<const char*>(g_hash_table_lookup(params.get(), "append")) : nullptr;
  if (!path)
    return respond_bytes(request, 400, "Bad Request", "The write names no path.", "text/plain");
  auto bytes = request_body(request, fs::kMaxFileBytes);
  if (!bytes)
    return respond_bytes(request, 400, "Bad Request", std::move(bytes.error()), "text/plain");
  Args args("fs.write_file",
            json{{"path", path}, {"append", append && std::string_view(append) == "1"}});
  FacilityCall call{{allowed.view->label, allowed.view->id}, allowed.scopes};
  fs::write_bytes(*Shell::current(), args, std::move(*bytes), call, when_done<Result>(request));
}

void answer_shell_call(WebKitURISchemeRequest* request, GUri* uri, std::string_view path) {
  constexpr std::string_view kBody = "/.shell/http-body/",
                             kRequestBody = "/.shell/http-request-body/";
  if (path == "/.shell/file-write") {
    if (auto allowed = allowed_call(request, "POST", "fs.write_file"))
      write_file_from(request, *allowed, uri);
    return;
  }
  const bool upload = path.starts_with(kRequestBody);
  auto allowed = upload ? allowed_call(request, "POST", "http.fetch")
                        : allowed_call(request, "GET", "http.fetch_read_body");
  if (!allowed) return;
  auto id = id_after(path, upload ? kRequestBody : kBody);
  if (!id) return respond_bytes(request, 404, "Not Found", "No such address.", "text/plain");
  if (upload) return add_request_body(request, *allowed->view, *id);
  answer_body_part(request, *id);
}

void on_own_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetTable*>(data);
  GUriRef uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request),
                          static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  std::string path = uri ? g_uri_get_path(uri.get()) : "";
  bool own_host = host && std::string_view(host) == "localhost";
  if (own_host && path.starts_with("/.shell/")) return answer_shell_call(request, uri.get(), path);

  const AssetEntry* entry = own_host ? assets.lookup(path) : nullptr;
  if (!entry) return finish_with_error(request, "No such page.");
  auto bytes = assets.read(*entry);
  if (!bytes) return finish_with_error(request, bytes.error().c_str());

  auto* owned = new std::string(std::move(*bytes));
  GOwned<GBytes, g_bytes_unref> body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); },
      owned));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(
      stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
  std::string type(mime_type(entry->key));
  webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

}  // namespace

void register_own_scheme(WebKitWebContext* context, const AssetTable& assets) {
  webkit_web_context_register_uri_scheme(context, kOwnScheme, on_own_page_request,
                                         const_cast<AssetTable*>(&assets), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kOwnScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kOwnScheme);
}

bool is_own_address(const char* uri) {
  if (!uri) return false;
  std::string_view u(uri);
  std::string_view origin(kOwnOrigin);
  return u.starts_with(origin) && (u.size() == origin.size() || u[origin.size()] == '/');
}

}  // namespace shell
