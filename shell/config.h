// The shell's configuration: what the program tells the shell about itself
// before it starts (its name, version and application id, its main window,
// the facility settings, the package information) and the record the shell
// starts with, which adds the embedded web UI and the window icon. Plain
// data, built once by the program and never changed.
//
// Uses: the shell builds the main window from `main_window`; the application
// facility answers name, version and identifier; the deep-link and update
// facilities read `facilities`; the update compares `SemVer`s. The program
// fills these records (app/config/config.cc).
#pragma once

#include <compare>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/assets.h"

namespace shell {

struct SemVer {
  unsigned major = 0, minor = 0, patch = 0;
  std::string pre;  // pre-release text after '-', if any
  std::string text() const;
  static std::expected<SemVer, std::string> parse(std::string_view text);
  // Precedence as semantic versioning orders it: a pre-release comes before
  // its release, and its dot-separated fields compare numerically when both
  // are numbers ("beta.2" < "beta.10"), numbers before words, and a shorter
  // list before a longer one that it begins.
  std::strong_ordering operator<=>(const SemVer& other) const;
  bool operator==(const SemVer&) const = default;
};

struct WindowConfig {
  std::string label;
  bool create_at_start = true;
  std::string page;  // own page to load, e.g. "index.html"
  std::string title;
  double width = 0, height = 0;  // inner size, logical pixels
  bool centred = true;
  bool resizable = true, maximisable = true, minimisable = true, closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true, focused = true, focusable = true;
  bool fullscreen = false, maximised = false, transparent = false;
  bool always_on_top = false, always_on_bottom = false, all_workspaces = false;
  bool content_protected = false, skip_taskbar = false;
  bool accept_first_mouse = false;
  bool drag_drop_handling = true;
  bool background_throttling = false;  // false: timers keep their rate while hidden
  bool incognito = false;
  bool zoom_hotkeys = false;
  bool link_previews = true;
  bool scripts = true;
  bool devtools = false;
};

struct SecurityConfig {
  std::optional<std::string> csp;      // none
  std::optional<std::string> dev_csp;  // none
  bool freeze_prototype = false;
  bool asset_protocol = false;
  std::string bridge_pattern = "direct";
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;  // the application id
  std::string dev_url;     // parsed and normalised
  std::string web_build_folder;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  bool global_page_interface = true;
  bool macos_private_api = false;
  std::vector<std::string> icons;
  std::string licence_file;
  nlohmann::json facilities;  // "deep-link", "updater"

  const WindowConfig& main_window() const { return windows.front(); }
  // The sign-in redirect scheme, shop.<shop number>.desktop.
  std::string deep_link_scheme() const;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// The one record the shell starts with; nothing in it changes after it is
// built.
struct AppContext {
  AppConfig config;
  PackageInfo package;
  AssetTable assets;
  std::span<const unsigned char> window_icon_rgba;  // 32 x 32, in the program image

  AppContext(AppConfig c, PackageInfo p, const EmbeddedAssets& a)
      : config(std::move(c)),
        package(std::move(p)),
        assets(a),
        window_icon_rgba(a.window_icon_rgba) {}
};

}  // namespace shell
