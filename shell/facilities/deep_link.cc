/*
 * Picks out the addresses that belong to the program's configured schemes and answers the page's
 * questions about them. `addresses_of` filters by the list from `schemes`, while `is_registered`
 * asks the desktop which application handles a scheme.
 */
#include "shell/facilities/deep_link.h"

#include <gio/gio.h>

#include <vector>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/gobject.h"

namespace shell::deep_link {

namespace {

// The desktop entry that declares the scheme (packaging/tarnwick-studio.desktop).
constexpr const char* kDesktopId = "tarnwick-studio.desktop";

std::string scheme_of(const std::string& uri) {
  GStr scheme(g_uri_parse_scheme(uri.c_str()));
  return scheme.get();
}

Result get_current(Shell& shell, const Args&, const FacilityCall&) {
  auto links = shell.launch_addresses();
  // Without launch addresses the page gets null, not an empty list.
  return links.empty() ? json(nullptr) : json(links);
}

Result is_registered(Shell&, const Args& args, const FacilityCall&) {
  SHELL_TRY(protocol, args.text("protocol"));
  // GLib checks whole addresses, so a short rest is added: "mailto" is tested as "mailto:x".
  if (protocol.empty() || !g_uri_is_valid((protocol + ":x").c_str(), G_URI_FLAGS_NONE, nullptr))
    return std::unexpected("The scheme " + protocol + " is not a valid URL scheme.");
  GRef<GAppInfo> handler(g_app_info_get_default_for_uri_scheme(protocol.c_str()));
  const char* id = handler ? g_app_info_get_id(handler.get()) : nullptr;
  // The null test must come first, as a `string_view` cannot be made from a null pointer. Both a
  // missing handler and a handler without an id answer false.
  return json(id != nullptr && std::string_view(id) == kDesktopId);
}

}  // namespace

std::vector<std::string> schemes(const AppConfig& config) {
  std::vector<std::string> out;
  // A missing entry yields an empty array, so no scheme matches.
  const json& list =
      config.facilities.value("/deep-link/desktop/schemes"_json_pointer, json::array());
  for (const json& s : list)
    if (s.is_string()) out.push_back(s.get<std::string>());
  return out;
}

std::vector<std::string> addresses_of(const std::vector<std::string>& uris,
                                      const AppConfig& config) {
  std::vector<std::string> own = schemes(config);
  std::vector<std::string> out;
  for (const std::string& uri : uris) {
    std::string scheme = scheme_of(uri);
    if (scheme.empty()) continue;
    for (const std::string& s : own) {
      if (g_ascii_strcasecmp(s.c_str(), scheme.c_str()) == 0) {
        out.push_back(uri);
        // Stops at the first match, so an address is listed once even if the configuration repeats
        // a scheme.
        break;
      }
    }
  }
  return out;
}

std::span<const Facility> facilities() {
  static const std::vector<Facility> table = {
      {"deep_link.get_current", quick(get_current)},
      {"deep_link.is_registered", quick(is_registered)},
  };
  return table;
}

}  // namespace shell::deep_link
