// System notifications through the desktop's notification service
// (org.freedesktop.Notifications on the session bus).
//
// Uses: auto-sync's notices per run, the review's answers from Claude, and
// other notices sent while the main window is not focused. Permission is the
// service's presence: granted when it answers, denied when none does.
#pragma once

#include <span>
#include <string>

#include "shell/facility.h"

namespace shell::notification {

// The body as the service should get it: text as it stands, escaped when
// the service reads markup in bodies (so that `<b>` from a store's name shows
// as typed).
std::string body_text(const std::string& body, bool service_reads_markup);

std::span<const Facility> facilities();

}  // namespace shell::notification
