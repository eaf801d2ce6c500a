#include "shell/own_scheme.h"

#include <string>
#include <string_view>

#include "shell/access.h"
#include "shell/app.h"
#include "shell/facilities/http.h"
#include "shell/gobject.h"
#include "shell/main_thread.h"
#include "shell/shell_impl.h"

namespace shell {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GOwned<GError, g_error_free> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

// Answers `request` with `bytes`: never kept in a cache, with the header
// `X-Shell-End: 1` when `end`.
void respond_bytes(WebKitURISchemeRequest* request, guint status, const char* reason, std::string bytes,
                   const char* type, bool end = false) {
  auto* owned = new std::string(std::move(bytes));
  GOwned<GBytes, g_bytes_unref> body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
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

// The next part of a response body of the HTTP facility, as bytes:
// GET /.shell/http-body/ID with the run's secret in `X-Shell-Secret`, from
// an own page that the access check lets read bodies (as over the bridge).
// Each read answers what has arrived of the body, at least a byte and at
// most `kBodyPart` bytes, so the page holds no more of a body than it has
// asked for; `X-Shell-End: 1` says the body ended with them. Refusals and
// failures answer a status other than 200 with their text.
constexpr size_t kBodyPart = 1u << 20;

void answer_body_part(WebKitURISchemeRequest* request, std::string_view path) {
  auto refuse = [request](guint code, const char* reason, std::string message) {
    respond_bytes(request, code, reason, std::move(message), "text/plain");
  };
  const View* v = own_page_of(request);
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* secret = headers ? soup_message_headers_get_one(headers, "X-Shell-Secret") : nullptr;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!v || !secret || running()->secret != secret || !method || std::string_view(method) != "GET")
    return refuse(403, "Forbidden", "This address is for the application's own page only.");
  auto granted = check_access("http.fetch_read_body", {v->label, v->label, true});
  if (!granted) return refuse(403, "Forbidden", granted.error());

  constexpr std::string_view kBody = "/.shell/http-body/";
  std::string_view digits = path.starts_with(kBody) ? path.substr(kBody.size()) : std::string_view();
  bool number = !digits.empty() && digits.size() <= 10;
  for (char c : digits) number = number && g_ascii_isdigit(c);
  uint64_t value = number ? g_ascii_strtoull(std::string(digits).c_str(), nullptr, 10) : 0;
  if (!number || value > UINT32_MAX) return refuse(404, "Not Found", "No such address.");

  auto held = GRef<WebKitURISchemeRequest>::ref(request);
  // The request is let go on the main thread only.
  http::read_body_part(static_cast<uint32_t>(value), kBodyPart, [held = std::move(held)](auto part) mutable {
    run_on_main([held = std::move(held), part = std::move(part)]() mutable {
      if (!part) return respond_bytes(held.get(), 502, "Bad Gateway", std::move(part.error()), "text/plain");
      respond_bytes(held.get(), 200, "OK", std::move(part->bytes), "application/octet-stream", part->end);
    });
  });
}

void on_own_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetTable*>(data);
  GUriRef uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request),
                                            static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  std::string path = uri ? g_uri_get_path(uri.get()) : "";
  bool own_host = host && std::string_view(host) == "localhost";
  if (own_host && path.starts_with("/.shell/")) return answer_body_part(request, path);

  const AssetEntry* entry = own_host ? assets.lookup(path) : nullptr;
  if (!entry) return finish_with_error(request, "No such page.");
  auto bytes = assets.read(*entry);
  if (!bytes) return finish_with_error(request, bytes.error().c_str());

  auto* owned = new std::string(std::move(*bytes));
  GOwned<GBytes, g_bytes_unref> body(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned));
  GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(body.get()));
  GRef<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body.get()))));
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
