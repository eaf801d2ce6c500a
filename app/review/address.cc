#include "app/review/address.h"

#include <glib.h>

#include "app/review/settings.h"
#include "shell/gobject.h"
#include "shell/text.h"

namespace iterate {

namespace {

using shell::lower;
using Uri = shell::GUriRef;

// Parses an absolute address. Text that browsers read differently from a
// strict parser (white space, control characters, backslashes) is refused,
// so that the host checked here is the host the browser goes to.
Uri parse(std::string_view address) {
  for (unsigned char c : address)
    if (c <= 0x20 || c == 0x7f || c == '\\') return {};
  std::string text(address);
  GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
  return Uri(uri);
}

std::string host_of(GUri* uri) {
  const char* host = g_uri_get_host(uri);
  return host ? lower(host) : "";
}

bool ends_with_domain(const std::string& host, const std::string& domain) {
  return !domain.empty() && host.ends_with("." + domain);
}

}  // namespace

std::expected<void, std::string> web_url(std::string_view address) {
  Uri uri = parse(address);
  if (!uri) return std::unexpected("Not a web address: " + quoted(address));
  std::string scheme = lower(g_uri_get_scheme(uri.get()));
  std::string host = host_of(uri.get());
  if (!host.empty()) {
    if (scheme == "https") return {};
    if (scheme == "http" && (host == "localhost" || host == "127.0.0.1" || host == "::1"))
      return {};
  }
  return std::unexpected(
      "Only https pages open for a review, or http on this computer (localhost), not " +
      quoted(address));
}

std::string bare(std::string_view address) {
  return std::string(address.substr(0, address.find_first_of("?#")));
}

bool watched_host(std::string_view address) {
  Uri uri = parse(address);
  if (!uri) return false;
  std::string host = host_of(uri.get());
  if (host.empty()) return false;
  Settings s = settings();
  std::string shopify = lower(s.shopify_domain);
  return host.find("tarnwick") != std::string::npos || (!shopify.empty() && host == shopify) ||
         ends_with_domain(host, shopify) || ends_with_domain(host, lower(s.shop_domain));
}

}  // namespace iterate
