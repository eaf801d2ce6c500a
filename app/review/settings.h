// The review's settings: the app data folder that holds each site's browser
// profile, and the two Shopify domains whose failed requests the review
// reports. Also the site id rule and a site's profile folder.
//
// Uses: the review start; tests point the data folder at a temporary one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace iterate {

struct Settings {
  // The app data folder; empty means the user's data folder joined with
  // "desktop.tarnwick".
  std::string data_dir;
  // Shopify's own domain, and the domain of each shop's own address.
  std::string shopify_domain = "shopify.com";
  std::string shop_domain = "myshopify.com";
};

Settings settings();
void set_settings(Settings settings);

// The app data folder, or an error text.
std::expected<std::string, std::string> data_dir();

// `<app data folder>/browser-profile-iterate/<site>`; refuses a site id that
// is not 1 to 64 ASCII letters and digits. The folder is not created.
std::expected<std::string, std::string> profile_dir(std::string_view site);

// `text` as a quoted string literal: double quotes around it, with quotes,
// backslashes and control characters escaped by a backslash.
std::string quoted(std::string_view text);

}  // namespace iterate
