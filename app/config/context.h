// The application context of this program: its configuration, its package
// information, the embedded web UI and the default window icon, in the one
// record the shell starts with (`shell::AppContext`).
//
// Uses: the start-up builds it on its own thread and hands it to the shell.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "shell/assets.h"
#include "shell/config.h"

namespace studio {

std::expected<std::shared_ptr<const shell::AppContext>, std::string> build_context(
    const shell::EmbeddedAssets& assets);

}  // namespace studio
