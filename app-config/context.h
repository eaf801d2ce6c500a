// The application context: the one record the shell starts with. It holds
// the configuration, the package information, the embedded web UI and the
// default window icon; nothing in it changes after it is built.
//
// Uses: the start-up builds it on its own thread and hands it to the shell.
#pragma once

#include <expected>
#include <memory>
#include <span>
#include <string>

#include "app-config/config.h"
#include "shell/assets.h"

namespace studio {

struct AppContext {
  AppConfig config;
  PackageInfo package;
  shell::AssetTable assets;
  std::span<const unsigned char> window_icon_rgba;  // 32 x 32, in the program image

  AppContext(AppConfig c, PackageInfo p, const shell::EmbeddedAssets& a)
      : config(std::move(c)), package(std::move(p)), assets(a),
        window_icon_rgba(a.window_icon_rgba) {}
};

std::expected<std::shared_ptr<const AppContext>, std::string> build_context(
    const shell::EmbeddedAssets& assets);

}  // namespace studio
