// Global events as the page calls them: listening (each event reaches the
// listener's channel as {event, id, payload}), and emitting to every own
// page or to one window's.
//
// Uses: the facility table (event.*, and app.listen / app.unlisten).
#pragma once

#include "shell/facility.h"

namespace shell::events {

Result listen(Shell& shell, const Args& args, const FacilityCall& call);
Result unlisten(Shell& shell, const Args& args, const FacilityCall& call);
Result emit(Shell& shell, const Args& args, const FacilityCall& call);
Result emit_to(Shell& shell, const Args& args, const FacilityCall& call);

}  // namespace shell::events
