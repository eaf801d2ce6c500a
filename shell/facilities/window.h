// The window operations a page calls on its own window (`window.*`): show,
// hide, focus, close, minimise, the drag of a frameless window from its title
// strip, and the queries of its state, size, position and monitors.
//
// Uses: the main window's page, which draws its own title strip and window
// buttons; auto-sync hides and shows the main window.
#pragma once

#include <span>

#include "shell/facility.h"

namespace shell::window {

std::span<const Facility> facilities();

}  // namespace shell::window
