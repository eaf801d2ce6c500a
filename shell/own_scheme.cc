#include "shell/own_scheme.h"

#include <string>
#include <string_view>

#include "shell/app.h"
#include "shell/gobject.h"

namespace shell {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const char* message) {
  GOwned<GError, g_error_free> error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void on_own_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& assets = *static_cast<const AssetTable*>(data);
  GUriRef uri(g_uri_parse(webkit_uri_scheme_request_get_uri(request),
                                            static_cast<GUriFlags>(G_URI_FLAGS_ENCODED), nullptr));
  const char* host = uri ? g_uri_get_host(uri.get()) : nullptr;
  std::string path = uri ? g_uri_get_path(uri.get()) : "";
  bool own_host = host && std::string_view(host) == "localhost";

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
