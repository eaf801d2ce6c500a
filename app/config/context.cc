/*
 * Gathers the configuration, the package information and the embedded assets into one shared,
 * read-only context. The first step that fails ends the build, and its error text goes to the
 * caller.
 */
#include "app/config/context.h"

#include "app/config/config.h"

namespace studio {

std::expected<std::shared_ptr<const shell::AppContext>, std::string> build_context(
    const shell::EmbeddedAssets& assets) {
  auto config = build_config();
  if (!config) return std::unexpected(config.error());
  auto package = build_package_info();
  if (!package) return std::unexpected(package.error());
  // 32 x 32 pixels of 4 bytes each make 4096 bytes.
  if (assets.window_icon_rgba.size() != 32 * 32 * 4)
    return std::unexpected("the embedded window icon is not 32 x 32 RGBA");
  auto context =
      std::make_shared<shell::AppContext>(std::move(*config), std::move(*package), assets);
  if (!context->assets.find("/index.html"))
    return std::unexpected("the embedded web UI has no index.html");
  return std::shared_ptr<const shell::AppContext>(std::move(context));
}

}  // namespace studio
