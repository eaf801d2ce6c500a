/*
 * Fills the shell's two start-up records, the application configuration and the package
 * information, from fixed texts and the build's settings. Both functions read the same version
 * setting, but build_config copies it as text while build_package_info parses it, so a malformed
 * version passes the first and fails the second. Neither depends on the other having run.
 */
#include "app/config/config.h"

#include <glib.h>

#include "app/config/settings.h"
#include "shell/gobject.h"
#include "shell/identity.h"
#include "shell/scope.h"

namespace studio {

std::expected<shell::AppConfig, std::string> build_config() {
  const BuildSettings& s = build_settings();
  shell::AppConfig c;
  c.product_name = "Tarnwick Studio";
  c.version = std::string(s.version);
  c.identifier = shell::kApplicationId;

  shell::WindowConfig w;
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

  auto dev = shell::parse_url("http://localhost:9191/");
  if (!dev) return std::unexpected("invalid development address: " + dev.error());
  // g_uri_to_string returns a newly allocated string; the GStr temporary holds it until the end of
  // the statement, after dev_url is assigned.
  c.dev_url = shell::GStr(g_uri_to_string(dev->get())).get();
  c.web_build_folder = "../build";

  c.security = shell::SecurityConfig{};
  c.global_page_interface = true;
  c.macos_private_api = false;
  c.icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
             "icons/icon.ico"};
  c.licence_file = "../license.txt";

  // An 11-digit shop number gives 5 + 11 + 8 = 24 characters, the length the test expects.
  std::string scheme = "shop." + std::string(s.shop_number) + ".desktop";
  c.facilities = nlohmann::json::object();
  c.facilities["deep-link"] = {{"desktop", {{"schemes", nlohmann::json::array({scheme})}}}};
  c.facilities["updater"] = {
      {"endpoints", nlohmann::json::array({std::string(s.updater_endpoint)})},
      {"pubkey", std::string(s.updater_pubkey)}};
  return c;
}

std::expected<shell::PackageInfo, std::string> build_package_info() {
  auto version = shell::SemVer::parse(build_settings().version);
  if (!version) return std::unexpected(version.error());
  return shell::PackageInfo{"Tarnwick Studio", *version, std::string(build_settings().authors),
                            "Syncs products from Shopify to Webflow", "tarnwick-desktop-syncer"};
}

}  // namespace studio
