// The async runtime: a worker pool for task commands, a separate blocking
// pool for work that waits on outside programs, and timers that run work on
// the worker pool later without holding a thread while they wait; the way
// back onto the GTK main thread is shell/main_thread.h.
//
// Uses: the dispatcher posts task commands here; any thread that must touch
// GTK or WebKit calls `run_on_main`.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "shell/main_thread.h"

namespace shell {

class Runtime {
 public:
  Runtime(unsigned workers, unsigned blocking);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  void spawn(std::function<void()> task);           // worker pool
  void spawn_blocking(std::function<void()> task);  // blocking pool
  // Runs `task` on the worker pool once `delay` has passed; no thread waits
  // meanwhile. Dropped unrun when the runtime shuts down first.
  void after(std::chrono::milliseconds delay, std::function<void()> task);
  // Stops both pools (queued work that has not started is dropped) and joins
  // their threads.
  void shutdown();

 private:
  struct Pools;
  std::unique_ptr<Pools> pools_;
};

}  // namespace shell
