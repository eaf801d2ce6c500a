/*
 * Builds the application's fixed settings and reads version numbers. build_config fills an
 * AppConfig from literals and from what build_settings gives, and build_package_info makes the
 * PackageInfo from the same source. Of the two, only build_package_info parses the version;
 * build_config copies its text as it stands. Both answer an error text instead of a half-filled
 * record.
 */
#include "app-config/config.h"

#include <charconv>

#include <glib.h>

#include "app-config/settings.h"
#include "shell/gobject.h"

namespace studio {

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  return s;
}

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build data after "+" is cut off first, so a dash inside it is not taken for the pre-release
  // mark: 1.2.3-beta.1+7-x keeps beta.1 and 1.2.3, and text() gives 1.2.3-beta.1.
  if (auto plus = core.find('+'); plus != std::string_view::npos) core = core.substr(0, plus);
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (v.pre.empty()) return std::unexpected("invalid version: " + std::string(text));
  }
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = core.data();
  const char* end = core.data() + core.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    if (ec != std::errc{} || next == p) return std::unexpected("invalid version: " + std::string(text));
    // Leading zeros are refused: in 1.02.3 the second number took two characters and starts with
    // 0, while a single 0 passes. A number too large for unsigned has already failed through ec.
    if (next - p > 1 && *p == '0') return std::unexpected("invalid version: " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::unexpected("invalid version: " + std::string(text));
      ++p;
    }
  }
  if (p != end) return std::unexpected("invalid version: " + std::string(text));
  return v;
}

std::string AppConfig::deep_link_scheme() const {
  // The whole path must exist, since nlohmann's operator[] on a const value does not add a missing
  // key. Call this only on a config whose facilities build_config has filled.
  return facilities["deep-link"]["desktop"]["schemes"][0].get<std::string>();
}

std::expected<AppConfig, std::string> build_config() {
  const BuildSettings& s = build_settings();
  AppConfig c;
  c.product_name = "Tarnwick Studio";
  c.version = std::string(s.version);
  c.identifier = "desktop.tarnwick";

  WindowConfig w;
  w.label = "main";
  w.create_at_start = true;
  w.page = "index.html";
  w.title = "Tarnwick Studio";
  w.width = 1200;
  w.height = 660;
  w.centred = true;
  w.resizable = false;
  w.maximisable = false;
  w.minimisable = true;
  w.closable = true;
  w.decorations = false;
  c.windows.push_back(w);

  shell::GErr error;
  shell::GUriRef dev(g_uri_parse("http://localhost:9191/", G_URI_FLAGS_NONE, error.out()));
  if (!dev) return std::unexpected("invalid development address: " + std::string(error.message()));
  c.dev_url = shell::GStr(g_uri_to_string(dev.get())).get();
  c.web_build_folder = "../build";

  c.security = SecurityConfig{};
  c.global_page_interface = true;
  c.macos_private_api = false;
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.licence_file = "../license.txt";

  // Shop number 42 gives the scheme shop.42.desktop. It is stored in an array of one because
  // deep_link_scheme reads entry 0.
  std::string scheme = "shop." + std::string(s.shop_number) + ".desktop";
  c.facilities = nlohmann::json::object();
  c.facilities["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({scheme})}}}};
  c.facilities["updater"] = {
      {"endpoints", nlohmann::json::array({std::string(s.updater_endpoint)})},
      {"pubkey", std::string(s.updater_pubkey)}};
  return c;
}

std::expected<PackageInfo, std::string> build_package_info() {
  auto version = SemVer::parse(build_settings().version);
  if (!version) return std::unexpected(version.error());
  return PackageInfo{"Tarnwick Studio", *version, std::string(build_settings().authors),
                     "Syncs products from Shopify to Webflow", "tarnwick-desktop-syncer"};
}

}  // namespace studio
