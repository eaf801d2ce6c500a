// A window and its web view: the one set-up of every window (the main
// window with the own pages and the bridge, remote windows with a page from
// the web and no bridge), the signal callbacks of both widgets, and the
// window operations the Shell offers by label.
//
// Uses: the application's start-up creates the main window
// (`Shell::Impl::create_main_window`); the program opens remote windows
// (`Shell::create_remote_window`); the window facility and the program's
// commands call the operations.
#pragma once

#include "shell/shell_impl.h"
