// The application configuration: identity, the web UI's source, the main
// window, security, packaging and facility settings, and the package
// information, in the shell's configuration records (shell/config.h). Built
// once with the application context and never changed.
//
// Uses: the start-up builds the context from these (app/config/context.h).
#pragma once

#include <expected>
#include <string>

#include "shell/config.h"

namespace studio {

// Builds the configuration in its fixed order; fails only if a fixed text
// does not parse.
std::expected<shell::AppConfig, std::string> build_config();
std::expected<shell::PackageInfo, std::string> build_package_info();

}  // namespace studio
