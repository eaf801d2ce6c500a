#include "app/review/address.h"

#include "app/review/settings.h"
#include "shell/scope.h"
#include "shell/text.h"

namespace iterate {

namespace {

using shell::lower;

bool ends_with_domain(const std::string& host, const std::string& domain) {
  return !domain.empty() && host.ends_with("." + domain);
}

}  // namespace

std::expected<void, std::string> web_url(std::string_view address) {
  // The shell's parser refuses what a browser reads otherwise (white space,
  // control characters, backslashes), so that the host checked here is the
  // host the browser goes to. An address of another scheme is refused by
  // the rule below even where it does not parse.
  auto uri = shell::parse_url(address);
  const std::string scheme = shell::url_scheme(address);
  if (!uri && (scheme.empty() || scheme == "https" || scheme == "http"))
    return std::unexpected("Not a web address: " + quoted(address));
  if (uri) {
    if (shell::is_https(uri->get())) return {};
    const std::string host = shell::url_host(uri->get());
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
  auto uri = shell::parse_url(address);
  if (!uri) return false;
  std::string host = shell::url_host(uri->get());
  if (host.empty()) return false;
  Settings s = settings();
  std::string shopify = lower(s.shopify_domain);
  return host.find("tarnwick") != std::string::npos || (!shopify.empty() && host == shopify) ||
         ends_with_domain(host, shopify) || ends_with_domain(host, lower(s.shop_domain));
}

}  // namespace iterate
