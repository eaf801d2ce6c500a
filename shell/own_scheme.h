// The own-page scheme: tarnwick://localhost/... serves the embedded web UI
// (secure and CORS-enabled), and the test of whether an address is one of
// the own pages, which alone get the bridge. Under /.shell/ it answers the
// page interface's reads of large response bodies as bytes
// (/.shell/http-body/ID, with the run's secret), part by part.
//
// Uses: the shell registers the scheme on its web context at start-up; the
// windows' navigation policy and the bridge ask `is_own_address`; the page
// interface's `readPart` reads bodies through it.
#pragma once

#include <webkit2/webkit2.h>

#include "shell/assets.h"

namespace shell {

// Serves `assets` under the own scheme in `context`; `assets` outlives it.
void register_own_scheme(WebKitWebContext* context, const AssetTable& assets);

// Whether `uri` is an address of the own pages (the own origin, then the
// end or a '/').
bool is_own_address(const char* uri);

}  // namespace shell
