#include "app/review/browser/session.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/review/browser/launch.h"
#include "tests/peers/browser-review-rig.h"

namespace browser {
namespace {

using nlohmann::json;

constexpr const char* kChromium = TARNWICK_SOURCE_DIR "/tests/peers/browser-chromium";

TEST(BrowserSession, KillingTheBrowserEndsWaitingRequestsAndTellsOnce) {
  review_rig::TempDir dir;
  std::atomic<int> closed = 0;
  // The event callback holds `held` for as long as the connection keeps the
  // callback: once it is let go, no more events can come.
  auto held = std::make_shared<int>(0);
  std::weak_ptr<int> callback_kept = held;
  auto session =
      review_rig::start(kChromium, (dir.path / "p").string(), [&closed, held](const json& event) {
        if (event.value("method", "") == "closed") ++closed;
      });
  held.reset();
  ASSERT_TRUE(session) << session.error();
  auto s = *session;
  EXPECT_FALSE(s->page().empty());
  // The browser's own profile lock is trusted: a later start can free it.
  EXPECT_EQ(holders((dir.path / "p").string()), std::vector<pid_t>{s->pid()});
  EXPECT_EQ(*review_rig::ask(*s, "Runtime.evaluate",
                             {{"expression", "6 * 7"}, {"returnByValue", true}}, true),
            (json{{"result", {{"type", "number"}, {"value", 42}, {"description", "42"}}}}));
  EXPECT_EQ(review_rig::ask(*s, "No.suchMethod", json::object(), false).error(),
            "'No.suchMethod' wasn't found");

  Reply waiting;
  std::thread waiter([&] {
    waiting = review_rig::ask(
        *s, "Runtime.evaluate",
        {{"expression", "window.waiting = true; new Promise(() => {})"}, {"awaitPromise", true}},
        true);
  });
  // The request has reached the page, and waits there, once the page shows
  // what it set.
  EXPECT_TRUE(review_rig::eventually([&] {
    auto seen =
        review_rig::ask(*s, "Runtime.evaluate",
                        {{"expression", "window.waiting === true"}, {"returnByValue", true}}, true);
    return seen && (*seen)["result"].value("value", false);
  })) << "the waiting request never reached the page";
  s->kill();
  waiter.join();
  EXPECT_EQ(waiting.error(), "The browser closed.");
  EXPECT_FALSE(alive(s->pid()));
  s->kill();  // harmless twice

  // With the session gone, the connection lets its callback go when it has
  // ended: by then it has told everything it ever will.
  s.reset();
  session->reset();
  EXPECT_TRUE(review_rig::eventually([&] { return callback_kept.expired(); }))
      << "the connection kept its callback after the browser was killed";
  EXPECT_EQ(closed, 1);
}

TEST(BrowserSession, ConnectsToThePortTheBrowserAnnouncesNeverOneItsProfileNames) {
  review_rig::TempDir dir;
  const auto profile = dir.path / "p";
  std::filesystem::create_directories(profile);
  // A decoy endpoint, and a port file naming it that is written again and
  // again while the browser starts (the browser writes its own over it).
  int decoy = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  ASSERT_GE(decoy, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(decoy, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(decoy, 4), 0);
  ASSERT_EQ(::getsockname(decoy, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const std::string forged =
      std::to_string(ntohs(address.sin_port)) + "\n/devtools/browser/decoy\n";
  std::atomic<bool> started = false;
  std::thread forger([&] {
    while (!started) {
      std::ofstream(profile / "DevToolsActivePort") << forged;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  auto session = review_rig::start(kChromium, profile.string(), nullptr);
  started = true;
  forger.join();
  ASSERT_TRUE(session) << session.error();
  EXPECT_EQ(*review_rig::ask(**session, "Runtime.evaluate",
                             {{"expression", "1 + 1"}, {"returnByValue", true}}, true),
            (json{{"result", {{"type", "number"}, {"value", 2}, {"description", "2"}}}}));
  EXPECT_LT(::accept(decoy, nullptr, nullptr), 0) << "the session connected to the decoy";
  ::close(decoy);
  (*session)->kill();
}

TEST(BrowserSession, StartFailuresLeaveNoBrowser) {
  review_rig::TempDir dir;
  auto ended = review_rig::start("/bin/true", (dir.path / "p").string(), nullptr);
  EXPECT_EQ(ended.error(),
            "The Tarnwick browser window is still open. Close it, then try again: the review "
            "needs it to itself.");
  auto missing =
      review_rig::start((dir.path / "none").string(), (dir.path / "p").string(), nullptr);
  EXPECT_EQ(missing.error(), "Couldn't start the browser: No such file or directory");
}

}  // namespace
}  // namespace browser
