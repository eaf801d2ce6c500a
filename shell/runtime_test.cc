#include "shell/runtime.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace shell {
namespace {

using namespace std::chrono_literals;

TEST(Runtime, RunsEveryTaskOffTheCallersThread) {
  Runtime runtime(2, 2);
  constexpr int kTasks = 200;
  std::atomic<int> on_caller = 0, left = 2 * kTasks;
  std::promise<void> all_done;
  const auto caller = std::this_thread::get_id();
  auto task = [&] {
    if (std::this_thread::get_id() == caller) ++on_caller;
    if (--left == 0) all_done.set_value();
  };
  for (int i = 0; i < kTasks; ++i) {
    runtime.spawn(task);
    runtime.spawn_blocking(task);
  }
  ASSERT_EQ(all_done.get_future().wait_for(60s), std::future_status::ready);
  EXPECT_EQ(on_caller, 0);
}

TEST(Runtime, ATimerHoldsNoWorkerWhileItWaits) {
  Runtime runtime(1, 1);
  std::promise<void> spawned_ran, soon_ran;
  std::atomic<bool> late_ran = false;
  // The one worker stays free while a timer waits: a task spawned after a
  // timer of an hour runs at once, and so does a short timer's task.
  runtime.after(std::chrono::hours(1), [&] { late_ran = true; });
  runtime.spawn([&] { spawned_ran.set_value(); });
  ASSERT_EQ(spawned_ran.get_future().wait_for(60s), std::future_status::ready);
  runtime.after(1ms, [&] { soon_ran.set_value(); });
  ASSERT_EQ(soon_ran.get_future().wait_for(60s), std::future_status::ready);
  runtime.shutdown();
  EXPECT_FALSE(late_ran);
}

TEST(Runtime, ShutdownWaitsForRunningWorkFreesQueuedWorkAndMayRepeat) {
  auto runtime = std::make_unique<Runtime>(1, 1);
  std::promise<void> started, release;
  std::atomic<bool> finished = false;
  runtime->spawn([&, held = release.get_future().share()] {
    started.set_value();
    held.wait();
    finished = true;
  });
  ASSERT_EQ(started.get_future().wait_for(60s), std::future_status::ready);
  // Queued behind it: a task that owns what it captured.
  auto owned = std::make_shared<int>(1);
  std::weak_ptr<int> watch = owned;
  runtime->spawn([owned] {});
  runtime->spawn_blocking([owned] {});
  owned.reset();

  std::thread stopper([&] { runtime->shutdown(); });
  release.set_value();
  stopper.join();
  EXPECT_TRUE(finished);  // shutdown returned only after the running task ended
  runtime->shutdown();
  runtime.reset();  // and the destructor shuts down once more
  EXPECT_TRUE(watch.expired());
}

TEST(Runtime, RunOnMainHopsToTheThreadThatOwnsTheMainContext) {
  // The test's thread plays the GTK main thread: it owns the default context.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  const auto main = std::this_thread::get_id();
  std::thread::id ran_on;
  bool ran = false;

  // From the main thread itself the function runs at once.
  run_on_main([&] {
    ran_on = std::this_thread::get_id();
    ran = true;
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, main);

  ran = false;
  std::thread worker([&] {
    run_on_main([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  });
  worker.join();
  EXPECT_FALSE(ran);  // queued until the main loop turns
  for (auto until = std::chrono::steady_clock::now() + 60s;
       !ran && std::chrono::steady_clock::now() < until;)
    g_main_context_iteration(nullptr, FALSE);
  EXPECT_TRUE(ran);
  EXPECT_EQ(ran_on, main);
  g_main_context_release(nullptr);
}

}  // namespace
}  // namespace shell
