// The review browser's process, started through shell/process: the null
// device on its three standard streams (or a pipe for standard error), this program's environment,
// no other descriptor of ours, and a process group of its own that a kill ends whole. Dropped while
// it runs, it is killed and reaped.
//
// Uses: the review browser's process (launch, the session's kill and close),
// the profile lock's tests.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/process.h"

namespace browser {

using Child = std::shared_ptr<shell::process::Child>;

// Called with each line the browser writes on its standard error.
using ErrorLines = std::function<void(std::string_view line)>;

// Starts `argv` (argv[0] an absolute path). The error is the system's text.
// With `on_error_line`, standard error is a pipe instead, read to its end by
// a thread of its own for as long as the browser (or anything it started)
// holds it, each line handed to `on_error_line` on that thread.
std::expected<Child, std::string> spawn(const std::vector<std::string>& argv,
                                        ErrorLines on_error_line = {});

}  // namespace browser
