// The review browser's process, started through shell/process: the null
// device on its three standard streams, this program's environment, no
// other descriptor of ours, and a process group of its own that a kill
// ends whole. Dropped while it runs, it is killed and reaped.
//
// Uses: the review browser's process (launch, the session's kill and close),
// the profile lock's tests.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/process.h"

namespace browser {

using Child = std::shared_ptr<shell::process::Child>;

// Starts `argv` (argv[0] an absolute path). The error is the system's text.
std::expected<Child, std::string> spawn(const std::vector<std::string>& argv);

}  // namespace browser
