// The page interface injected into the top frame of own pages: the one
// global `window.__shell` with `invoke(name, args)`, `Channel`, and
// `readPart(rid)`, the bytes of a large response body through the own scheme.
//
// Uses: the shell injects it with this run's secret; the UI's typed client
// (src/lib/shell) is its only user.
#pragma once

#include <string>
#include <string_view>

namespace shell {

// The script text with the per-run secret and the message handler's name.
std::string page_interface_script(std::string_view secret, std::string_view handler);

}  // namespace shell
