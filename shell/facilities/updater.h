// The self-update facility: `updater.check` reads the release manifest from
// the configured https address and answers a newer version with its notes
// (or null); `updater.download_and_install` streams the archive with
// progress events, verifies its signature against the configured key before
// anything is unpacked, and installs it beside the running version.
#pragma once

#include "shell/facility.h"

namespace update {

void check(shell::Shell& shell, const shell::Args& args, const shell::FacilityCall& call,
           shell::FacilityAnswer answer);
std::expected<void, std::string> download_and_install(shell::Shell& shell, const shell::Args& args,
                                                      const shell::FacilityCall& call,
                                                      const shell::FacilityAnswer& answer);

}  // namespace update
