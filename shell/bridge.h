// The command bridge between the own pages and the native side: the page
// interface in the top frame of an own page, the message handler that takes
// its calls (decoded, checked by the access rules, then run by a facility or
// handed to the program's commands) and answers them, and the way back to
// the page: global events to its listeners and channel messages, one batch
// from the outbox at a time. Remote pages get no bridge.
//
// Uses: the window set-up (view.cc) gives an own page's web view its user
// content from `make_bridge` and calls `forget_page` when a page goes; the
// Shell's emit, emit_to and listener operations are defined here.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/gobject.h"
#include "shell/shell_impl.h"

namespace shell {

// The user content of an own page's web view: the page interface with this
// run's secret, and the handler of its calls from `view`.
GRef<WebKitUserContentManager> make_bridge(View* view, const std::string& secret);

// Drops the listeners and the waiting messages of a view's page: a new page
// loads in it, or the view is gone.
void forget_page(Shell::Impl& shell, uint64_t view);

}  // namespace shell
