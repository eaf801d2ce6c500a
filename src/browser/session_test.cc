/*
 * Drives a real browser process through a session: start it, exchange requests, then kill it while
 * one request is still waiting. A second test checks the error texts for programs that can't serve
 * as the browser. Both use a profile inside a temporary directory.
 */
#include "src/browser/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "src/browser/launch.h"
#include "tests/peers/browser-review-rig.h"

namespace browser {
namespace {

using nlohmann::json;

constexpr const char* kChromium = TARNWICK_SOURCE_DIR "/tests/peers/browser-chromium";

TEST(BrowserSession, KillingTheBrowserEndsWaitingRequestsAndTellsOnce) {
  review_rig::TempDir dir;
  std::atomic<int> closed = 0;
  auto session = start(kChromium, (dir.path / "p").string(), [&](const json& event) {
    if (event.value("method", "") == "closed") ++closed;
  });
  ASSERT_TRUE(session) << session.error();
  auto s = *session;
  EXPECT_FALSE(s->page().empty());
  // The browser's own profile lock is trusted: a later start can free it.
  EXPECT_EQ(holders((dir.path / "p").string()), std::vector<pid_t>{s->pid()});
  EXPECT_EQ(*s->send("Runtime.evaluate", {{"expression", "6 * 7"}, {"returnByValue", true}}, true),
            (json{{"result", {{"type", "number"}, {"value", 42}, {"description", "42"}}}}));
  EXPECT_EQ(s->send("No.suchMethod", json::object(), false).error(), "'No.suchMethod' wasn't found");

  Reply waiting;
  std::thread waiter([&] {
    // This promise is never settled, so the request is still open when the browser is killed. The
    // reply is read after the join, when the thread has finished writing it.
    waiting = s->send("Runtime.evaluate", {{"expression", "new Promise(() => {})"}, {"awaitPromise", true}}, true);
  });
  // Gives the other thread time to send its request before the kill.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  s->kill();
  waiter.join();
  EXPECT_EQ(waiting.error(), "The browser closed.");
  EXPECT_FALSE(alive(s->pid()));
  s->kill();  // harmless twice
  // Waits up to about a second (50 times 20 ms) for the first event; the further 100 ms leave room
  // for a second one to show up in the count.
  for (int i = 0; i < 50 && closed == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(closed, 1);
}

TEST(BrowserSession, StartFailuresLeaveNoBrowser) {
  review_rig::TempDir dir;
  // This program exists but exits at once, unlike the missing path below, which fails at the start
  // itself.
  auto ended = start("/bin/true", (dir.path / "p").string(), nullptr);
  EXPECT_EQ(ended.error(),
            "The Tarnwick browser window is still open. Close it, then try again: the review "
            "needs it to itself.");
  auto missing = start((dir.path / "none").string(), (dir.path / "p").string(), nullptr);
  EXPECT_EQ(missing.error(), "Couldn't start the browser: No such file or directory");
}

}  // namespace
}  // namespace browser
