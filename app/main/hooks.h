// The program's hooks into the shell: the second launch and the system's
// reopen request bring the main window back, a main-page load and the exit
// close what the page started, and the main window takes the secondary
// windows down with it.
#pragma once

#include "shell/app.h"

namespace shell {
class Runtime;
}

namespace studio {

shell::Hooks program_hooks(shell::Runtime& runtime);

// Shows and focuses the main window and tells every page (`app-reopen`).
void reopen(shell::Shell& app);

// Whether a window of this label goes down with the main window.
bool is_secondary_window(std::string_view label);

}  // namespace studio
