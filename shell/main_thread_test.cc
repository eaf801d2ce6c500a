#include "shell/main_thread.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace shell {
namespace {

// Turns the default main loop on this thread until `done` holds, for at
// most ten seconds; answers whether it came.
template <typename Done>
bool turn_until(Done done) {
  const gint64 end = g_get_monotonic_time() + 10 * G_USEC_PER_SEC;
  while (!done() && g_get_monotonic_time() < end) g_main_context_iteration(nullptr, FALSE);
  return done();
}

// Counts the copies of itself that are destroyed.
struct Witness {
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
  struct Token {
    explicit Token(std::shared_ptr<std::atomic<int>> c) : count(std::move(c)) {}
    Token(const Token&) = delete;
    ~Token() { ++*count; }
    std::shared_ptr<std::atomic<int>> count;
  };
  std::shared_ptr<Token> token() const { return std::make_shared<Token>(destroyed); }
};

TEST(MainThread, WorkFromAnotherThreadRunsOnTheLoopsThreadInOrder) {
  const std::thread::id main = std::this_thread::get_id();
  std::vector<int> order;
  std::atomic<int> ran{0};
  std::atomic<bool> off_main{false};
  // Nothing turns the loop while the sender hands its work over: the work
  // must wait for the loop, not run on the sender's thread.
  std::thread sender([&] {
    for (int i = 0; i < 100; ++i)
      run_on_main([&, i] {
        if (std::this_thread::get_id() != main) off_main = true;
        order.push_back(i);
        ++ran;
      });
  });
  sender.join();
  EXPECT_EQ(ran.load(), 0);
  ASSERT_TRUE(turn_until([&] { return ran.load() == 100; }));
  EXPECT_FALSE(off_main.load());
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

TEST(MainThread, OnTheLoopsThreadRunOnMainRunsAtOnceAndLaterWaits) {
  std::vector<std::string> seen;
  bool done = false;
  later_on_main([&] {
    run_on_main([&] { seen.push_back("now"); });
    later_on_main([&] {
      seen.push_back("later");
      done = true;
    });
    seen.push_back("after");
  });
  ASSERT_TRUE(turn_until([&] { return done; }));
  EXPECT_EQ(seen, (std::vector<std::string>{"now", "after", "later"}));
}

// Closing is for good, so each case runs in a child process of its own.
TEST(MainThreadDeathTest, AfterTheLoopEndsWorkIsDroppedUnrun) {
  EXPECT_EXIT(
      {
        Witness w;
        std::atomic<int> ran{0};
        // Waiting when the loop ends, and handed over afterwards, from the
        // loop's thread and from another.
        later_on_main([t = w.token(), &ran] { ++ran; });
        close_main_thread();
        run_on_main([t = w.token(), &ran] { ++ran; });
        std::thread([&] { run_on_main([t = w.token(), &ran] { ++ran; }); }).join();
        for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
        std::_Exit(ran == 0 && *w.destroyed == 3 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace shell
