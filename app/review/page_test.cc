/*
 * Tests the page commands at three levels: the clip reader alone, whole commands that end before
 * any page request, and evaluations against a small WebSocket server that plays the browser. The
 * commands take their session from a slot shared by the whole program, so tests that put one there
 * end with `shutdown`, and the test without a review begins with it. Asynchronous commands are
 * either wrapped to wait for their answer or started on a runtime's worker with the answer kept in
 * a future.
 */
#include "app/review/page.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "app/review/browser/child.h"
#include "app/review/browser/link.h"
#include "app/review/browser/session.h"
#include "app/review/slot.h"
#include "app/review/start.h"
#include "tests/native/testing.h"
#include "tests/peers/browser-review-rig.h"

namespace iterate {
namespace {

using nlohmann::json;

TEST(IteratePage, ClipArgument) {
  struct Case {
    const char* name;
    json args;
    std::optional<std::array<double, 4>> clip;  // none: no clip
    bool refused;
  };
  const Case cases[] = {
      {"absent", json::object(), std::nullopt, false},
      {"null", {{"clip", nullptr}}, std::nullopt, false},
      {"object of integers and floats",
       {{"clip", {{"x", 1}, {"y", 2.5}, {"width", 30}, {"height", 40}, {"other", "ignored"}}}},
       std::array<double, 4>{1, 2.5, 30, 40},
       false},
      {"array", {{"clip", {5, 6, 7, 8}}}, std::array<double, 4>{5, 6, 7, 8}, false},
      {"missing key", {{"clip", {{"x", 1}, {"y", 2}, {"width", 3}}}}, std::nullopt, true},
      {"text number",
       {{"clip", {{"x", "1"}, {"y", 2}, {"width", 3}, {"height", 4}}}},
       std::nullopt,
       true},
      {"short array", {{"clip", {1, 2, 3}}}, std::nullopt, true},
      {"a number", {{"clip", 4}}, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto clip = clip_arg(shell::Args("iterate_screenshot", c.args));
    if (c.refused) {
      ASSERT_FALSE(clip);
      // `rfind` from position 0 tests only the start of the text, so the description of the
      // expected value is free to change.
      EXPECT_EQ(clip.error().rfind("invalid args `clip` for command `iterate_screenshot`", 0), 0u);
      continue;
    }
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->has_value(), c.clip.has_value());
    if (!c.clip) continue;
    EXPECT_EQ((std::array<double, 4>{(*clip)->x, (*clip)->y, (*clip)->width, (*clip)->height}),
              *c.clip);
  }
}

// A command, called with its arguments.
using Call = std::function<shell::Result(const shell::Args&)>;
// Gives an asynchronous command the form of a plain call, so that a table can hold it and its
// result can be compared directly.
Call later(testing_support::AsyncCommand command) {
  return [command](const shell::Args& args) { return testing_support::answer_of(command, args); };
}

TEST(IteratePage, WithoutAReviewEveryCommandButStopRefuses) {
  shutdown();
  const Call commands[] = {later(iterate_eval), later(iterate_navigate), later(iterate_screenshot),
                           later(iterate_viewport), later(iterate_front)};
  // One set of arguments fits all the commands in the list: they read arguments before they ask
  // for the session, and a missing one would give a different error.
  json args = {{"expression", "1"}, {"url", "https://a.test/"}, {"width", 390}, {"mobile", true}};
  for (const auto& command : commands) {
    auto r = command(shell::Args("cmd", args));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The site isn't open in the Tarnwick browser.");
  }
  EXPECT_EQ(*testing_support::answer_of(iterate_stop, shell::Args("iterate_stop", json::object())),
            json(nullptr));
  EXPECT_EQ(*testing_support::answer_of(iterate_stop, shell::Args("iterate_stop", json::object())),
            json(nullptr));
}

TEST(IteratePage, BadArgumentsAreRefusedBeforeAnythingRuns) {
  struct Case {
    Call command;
    json args;
    const char* key;
  };
  // No session is put in place: the page commands read their arguments first, so the argument
  // error comes before the one about the missing review. A width of -1 fails because it has to fit
  // an unsigned number.
  const Case cases[] = {
      {later(iterate_eval), json::object(), "expression"},
      {later(iterate_eval), {{"expression", "1"}, {"context", "x"}}, "context"},
      {later(iterate_navigate), {{"url", 5}}, "url"},
      {later(iterate_viewport), {{"width", -1}, {"mobile", false}}, "width"},
      {later(iterate_viewport), {{"width", 390}}, "mobile"},
      {later(iterate_start),
       {{"site", "a"}, {"url", "https://a.test/"}, {"overlay", ""}},
       "events"},
      {later(iterate_start), {{"url", "https://a.test/"}}, "site"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = c.command(shell::Args("cmd", c.args));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().rfind("invalid args `" + std::string(c.key) + "` for command `cmd`", 0), 0u)
        << r.error();
  }
}

// A browser's DevTools endpoint on the loopback address that is slow to
// answer: it holds every reply until `hold` requests are waiting, then
// answers them all, and later ones at once. Each answer of Runtime.evaluate
// gives the request's own expression as the value; the expression "never"
// is never answered.
class SlowBrowser {
 public:
  // Port 0 lets the system choose a free one, read back by `port`. `thread_` is declared last, so
  // the acceptor and the counter exist before `serve` uses them.
  explicit SlowBrowser(size_t hold)
      : acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}),
        thread_([this, hold] { serve(hold); }) {}
  // The join waits for `serve`, which goes on reading while its connection is open, so a session
  // on this endpoint has to be closed first.
  ~SlowBrowser() {
    boost::beast::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  size_t received() const { return received_; }

  // A session on this endpoint, with `limit` for each request; its
  // "browser" is a process that only waits.
  std::shared_ptr<browser::Session> session(
      std::chrono::milliseconds limit = browser::kRequestLimit) {
    auto child = browser::spawn({"/bin/sleep", "600"});
    EXPECT_TRUE(child) << child.error();
    auto link = browser::Link::open(port(), "/devtools/browser/slow", nullptr);
    EXPECT_TRUE(link) << link.error();
    if (!child || !link) return nullptr;
    return std::make_shared<browser::Session>(*child, *link, limit);
  }

 private:
  void serve(size_t hold) {
    boost::beast::error_code ec;
    auto socket = acceptor_.accept(ec);
    if (ec) return;
    boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
    ws.accept(ec);
    ws.text(true);
    std::vector<json> held;
    for (boost::beast::flat_buffer buffer; !ec; buffer.clear()) {
      ws.read(buffer, ec);
      if (ec) break;
      auto request = json::parse(boost::beast::buffers_to_string(buffer.data()));
      ++received_;
      std::string expression = request["params"].value("expression", "");
      // Counted as received but not held, so it doesn't help to reach `hold` either.
      if (expression == "never") continue;
      // The outer `result` is the DevTools reply, the inner one describes the evaluated value,
      // which is where `iterate_eval` looks for `value`.
      held.push_back({{"id", request["id"]}, {"result", {{"result", {{"value", expression}}}}}});
      // With `hold` 5, four replies wait and the fifth request releases all five. Setting it to 0
      // then lets later replies go out at once, as a start value of 0 does from the first.
      if (held.size() < hold) continue;
      hold = 0;
      for (const auto& reply : held) ws.write(boost::asio::buffer(reply.dump()), ec);
      held.clear();
    }
  }

  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::atomic<size_t> received_ = 0;
  std::thread thread_;
};

// Starts `iterate_eval` of `expression` on a worker, as the dispatcher does.
std::future<shell::Result> eval_on(shell::Runtime& runtime, const std::string& expression) {
  // The answer callback gets copied on its way through the reply handlers, and a promise can't be
  // copied, hence the shared pointer. The runtime is only referenced and has to outlive the call.
  auto answer = std::make_shared<std::promise<shell::Result>>();
  auto answered = answer->get_future();
  runtime.spawn([&runtime, expression, answer] {
    iterate_eval(shell::Args("iterate_eval", {{"expression", expression}}), {}, runtime,
                 [answer](shell::Result r) { answer->set_value(std::move(r)); });
  });
  return answered;
}

TEST(IteratePage, CommandsWaitingForTheBrowserHoldNoWorker) {
  // Twice as many calls as there are workers wait for the browser, which
  // answers only once one more has reached it; meanwhile other work runs.
  constexpr unsigned kWorkers = 2;
  // Five: the four calls started first stay unanswered until the one sent at the end arrives.
  SlowBrowser slow(2 * kWorkers + 1);
  auto session = slow.session();
  ASSERT_TRUE(session);
  put(session);
  shell::Runtime runtime(kWorkers, 1);
  std::vector<std::future<shell::Result>> waiting;
  for (unsigned i = 0; i < 2 * kWorkers; ++i)
    waiting.push_back(eval_on(runtime, "call " + std::to_string(i)));
  // If a waiting call kept its worker, only two of the four could reach the browser.
  EXPECT_TRUE(review_rig::eventually([&] { return slow.received() == 2 * kWorkers; }))
      << "only " << slow.received() << " of the calls reached the browser";
  std::promise<void> other;
  runtime.spawn([&] { other.set_value(); });
  EXPECT_EQ(other.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "no worker was free for other work";
  // A wait of zero seconds only looks: the four calls are still open, so the other work ran while
  // they waited.
  for (auto& call : waiting)
    EXPECT_EQ(call.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  waiting.push_back(eval_on(runtime, "call " + std::to_string(2 * kWorkers)));
  for (size_t i = 0; i < waiting.size(); ++i) {
    ASSERT_EQ(waiting[i].wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Each call gets its own expression back, which shows that replies are matched to the right
    // request.
    EXPECT_EQ(waiting[i].get(), shell::Result(json("call " + std::to_string(i))));
  }
  shutdown();
}

TEST(IteratePage, AReplyThatNeverComesEndsInTheTimeLimitsError) {
  // A short limit for the test; the text names the real one.
  SlowBrowser slow(0);
  // With a `hold` of 0 replies go out at once, so only the expression "never" is left to run into
  // the limit.
  auto session = slow.session(std::chrono::milliseconds(300));
  ASSERT_TRUE(session);
  put(session);
  shell::Runtime runtime(1, 1);
  auto never = eval_on(runtime, "never");
  ASSERT_EQ(never.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(never.get(), shell::Result(std::unexpected(std::string(
                             "The browser didn't answer Runtime.evaluate within 30 seconds."))));
  // The session goes on: the next call is answered.
  auto next = eval_on(runtime, "next");
  ASSERT_EQ(next.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(next.get(), shell::Result(json("next")));
  shutdown();
}

}  // namespace
}  // namespace iterate
