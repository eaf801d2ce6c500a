// Global events as the page calls them: listening (each event reaches the
// listener's channel as {event, id, payload}), and emitting to every own
// page or to one window's.
//
// Uses: the facility table (event.*, and app.listen / app.unlisten).
#pragma once

#include "shell/facility.h"

namespace shell::events {

void listen(Shell& shell, const Args& args, const FacilityCall& call, FacilityAnswer answer);
void unlisten(Shell& shell, const Args& args, const FacilityCall& call, FacilityAnswer answer);
void emit(Shell& shell, const Args& args, const FacilityCall& call, FacilityAnswer answer);
void emit_to(Shell& shell, const Args& args, const FacilityCall& call, FacilityAnswer answer);

}  // namespace shell::events
