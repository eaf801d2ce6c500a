// The one way onto the GTK main thread: work handed over from any thread
// runs there, in the order it was handed over, on a turn of the main loop.
// Once the main loop has ended the way is closed: work handed over from then
// on, and work still waiting, is dropped (destroyed where it is dropped) and
// never runs, so nothing reaches GTK from another thread at exit.
//
// Uses: `run_on_main` from workers, reader threads and the bridge's answers;
// `later_on_main` for work the main thread puts off until after what it is
// doing; the shell closes the way when its event loop returns.
#pragma once

#include <functional>

namespace shell {

// Runs `fn` on the main thread: at once when called there while the main
// loop runs, else on a later turn of it.
void run_on_main(std::function<void()> fn);

// Runs `fn` on a later turn of the main loop, also when called there.
void later_on_main(std::function<void()> fn);

// Ends the way onto the main thread (the main thread, once its loop has
// returned): waiting work is dropped, and so is work handed over later.
void close_main_thread();

}  // namespace shell
