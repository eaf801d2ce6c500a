#include "shell/main_thread.h"

#include <glib.h>

#include <deque>
#include <mutex>

namespace shell {

namespace {

struct Queue {
  std::mutex lock;
  std::deque<std::function<void()>> work;
  bool open = true;
  bool scheduled = false;  // a drain is waiting in the main loop
};

// Never destroyed: threads may hand work over during static destruction.
Queue& queue() {
  static Queue* q = new Queue;
  return *q;
}

gboolean drain(gpointer) {
  Queue& q = queue();
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(q.lock);
    q.scheduled = false;
    if (!q.open) return G_SOURCE_REMOVE;
    batch.swap(q.work);
  }
  for (auto& fn : batch) fn();
  return G_SOURCE_REMOVE;
}

}  // namespace

void later_on_main(std::function<void()> fn) {
  Queue& q = queue();
  std::unique_lock lock(q.lock);
  if (!q.open) {
    lock.unlock();
    return;  // `fn` is destroyed here, unrun
  }
  q.work.push_back(std::move(fn));
  if (q.scheduled) return;
  q.scheduled = true;
  lock.unlock();
  g_idle_add_full(G_PRIORITY_DEFAULT, drain, nullptr, nullptr);
}

void run_on_main(std::function<void()> fn) {
  // Only the thread that runs the main loop owns the default context; a
  // thread that merely finds it free (the loop has ended) must not run GTK.
  if (g_main_context_is_owner(g_main_context_default())) {
    std::unique_lock lock(queue().lock);
    if (queue().open) {
      lock.unlock();
      fn();
    }
    return;
  }
  later_on_main(std::move(fn));
}

void close_main_thread() {
  std::deque<std::function<void()>> dropped;
  std::lock_guard lock(queue().lock);
  queue().open = false;
  dropped.swap(queue().work);
}

}  // namespace shell
