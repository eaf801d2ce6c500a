/*
 * Checks the dispatcher against the program's real command table and a small runtime. Calls go out
 * with empty arguments, so a handler stops at its first missing argument and no terminal, git or
 * browser work begins. The error it answers with still shows that the right handler ran, and the
 * recorded thread shows where. A promise carries both back to the test.
 */
#include "app/main/dispatcher.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>
#include <thread>

#include "shell/runtime.h"

namespace studio {
namespace {

using namespace std::chrono_literals;
using shell::json;

TEST(Dispatcher, FindsExactlyTheNamesOfTheTable) {
  std::set<std::string_view> names;
  for (const Command& c : command_table()) {
    // A repeated name would leave the later entry out of reach, since the lookup stops at the
    // first match.
    EXPECT_TRUE(names.insert(c.name).second) << "twice in the table: " << c.name;
    EXPECT_EQ(find_command(c.name), &c) << c.name;
  }
  // Near misses: other letter case, a missing or extra character, spaces at either end. The one of
  // 9 bytes includes its NUL, which a comparison of C strings would overlook.
  for (std::string_view name :
       {std::string_view(""), std::string_view("Pty_open"), std::string_view("PTY_OPEN"),
        std::string_view("pty_ope"), std::string_view("pty_open "), std::string_view(" pty_open"),
        std::string_view("pty_open\0", 9), std::string_view("fs.read_file"), std::string_view("x"),
        std::string_view("wrangler_secret_put_x")})
    EXPECT_EQ(find_command(name), nullptr) << '"' << name << '"';
}

// What one dispatched call answered, and on which thread.
struct Answered {
  std::promise<std::pair<shell::Result, std::thread::id>> promise;
  // Declared after `promise`, from which it is initialised. The answer keeps a pointer to this
  // object, so the object has to stay alive and in place until the answer has been called.
  std::future<std::pair<shell::Result, std::thread::id>> future = promise.get_future();
  Answer answer() {
    return [this](shell::Result r) {
      promise.set_value({std::move(r), std::this_thread::get_id()});
    };
  }
};

bool call(shell::Runtime& runtime, const std::string& name, Answered& into) {
  return dispatch(runtime, name, shell::Args(name, json::object()), {"main", 1}, into.answer());
}

TEST(Dispatcher, RunsEachKindWhereItBelongs) {
  shell::Runtime runtime(1, 1);
  struct Case {
    const char* name;
    bool on_caller;
  };
  for (const Case& c : std::initializer_list<Case>{{"pty_resize", true},            // quick
                                                   {"claude_run", false},           // task
                                                   {"git_log", false},              // blocking
                                                   {"iterate_viewport", false}}) {  // async
    ASSERT_EQ(find_command(c.name)->kind == Kind::quick, c.on_caller) << c.name;
    Answered a;
    ASSERT_TRUE(call(runtime, c.name, a)) << c.name;
    if (c.on_caller) {
      // No waiting is allowed here: a quick command has answered by the time dispatch returns.
      EXPECT_EQ(a.future.wait_for(0s), std::future_status::ready) << c.name;
    }
    ASSERT_EQ(a.future.wait_for(60s), std::future_status::ready) << c.name;
    auto [result, thread] = a.future.get();
    EXPECT_EQ(thread == std::this_thread::get_id(), c.on_caller) << c.name;
    // Nothing runs past a missing argument: the argument error names the command.
    ASSERT_FALSE(result) << c.name;
    EXPECT_NE(result.error().find(std::string("`") + c.name + "`"), std::string::npos)
        << result.error();
  }
}

TEST(Dispatcher, BlockingCommandsDoNotWaitForBusyWorkers) {
  shell::Runtime runtime(1, 1);
  std::promise<void> release;
  // Occupies the sole worker until `release` is set.
  runtime.spawn([held = release.get_future().share()] { held.wait(); });

  Answered blocking, task;
  EXPECT_TRUE(call(runtime, "git_log", blocking));
  EXPECT_TRUE(call(runtime, "claude_run", task));
  // The answer arrives while the worker is still held, so it must have come from the other pool.
  EXPECT_EQ(blocking.future.wait_for(60s), std::future_status::ready);
  EXPECT_EQ(task.future.wait_for(0s), std::future_status::timeout);  // queued behind the worker
  // Freeing the worker lets the queued task run, which shows that it was delayed and not lost.
  release.set_value();
  EXPECT_EQ(task.future.wait_for(60s), std::future_status::ready);
}

TEST(Dispatcher, AnUnknownNameRunsNothing) {
  shell::Runtime runtime(1, 1);
  bool answered = false;
  EXPECT_FALSE(dispatch(runtime, "pty_Open", shell::Args("pty_Open", json::object()), {"main", 1},
                        [&](shell::Result) { answered = true; }));
  runtime.shutdown();
  EXPECT_FALSE(answered);
}

}  // namespace
}  // namespace studio
