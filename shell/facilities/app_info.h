// What the page may learn about the application and the computer, and how it
// ends or relaunches the program: the `app.*`, `os.*` and `process.*`
// operations.
//
// Uses: the start page shows the version and relaunches after an update;
// auto-sync hides and shows the Dock icon (no Linux counterpart: the call
// answers without effect).
#pragma once

#include <span>
#include <string>

#include "shell/facility.h"

namespace shell::app_info {

// The version of the shell itself (`app.shell_version`).
inline constexpr const char* kShellVersion = "1.0.0";

// The processor architecture as the page names it ("x86_64", "aarch64", ...).
std::string arch();

std::span<const Facility> facilities();

}  // namespace shell::app_info
