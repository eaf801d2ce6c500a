// End to end against Debian's chromium (through the test wrapper) and a page
// served on 127.0.0.1.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <future>
#include <sstream>

#include <boost/beast/core/detail/base64.hpp>

#include "app/review/browser/find.h"
#include "app/review/browser/launch.h"
#include "app/review/page.h"
#include "app/review/settings.h"
#include "app/review/slot.h"
#include "app/review/start.h"
#include "tests/native/testing.h"
#include "tests/peers/browser-review-rig.h"

namespace iterate {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Announces itself through the binding on every document it runs in.
constexpr const char* kOverlay =
    "(function ready() {"
    "  if (typeof __tarnwickStudio === 'function')"
    "    __tarnwickStudio(JSON.stringify({kind: 'ready', path: location.pathname}));"
    "  else setTimeout(ready, 20);"
    "})();";

std::string method(const json& m) { return m.value("method", ""); }

// Live processes started on `profile` (the browser and its helpers).
int browsers_on(const fs::path& profile) {
  // Counts by walking /proc and comparing command line arguments, so it sees processes the tests
  // hold no handle to. Helpers that carry the same argument count beside the browser, which is why
  // callers ask for zero or more than zero and not for an exact number.
  int n = 0;
  // The whole argument is compared, so a profile ending in shop1 does not match one ending in
  // shop10.
  std::string wanted = "--user-data-dir=" + profile.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string name = entry.path().filename();
    // Process folders in /proc are named by number; entries such as meminfo are skipped, which
    // also keeps std::stoi below on digits.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process may end between the listing and this read; the stream then yields no arguments and
    // the process isn't counted.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string cmdline = text.str();
    std::string arg;
    // The kernel separates arguments in cmdline with NUL bytes, so splitting there keeps a path
    // with spaces in one piece.
    for (std::stringstream args(cmdline); std::getline(args, arg, '\0');)
      if (arg == wanted && browser::alive(std::stoi(name))) {
        ++n;
        break;
      }
  }
  return n;
}

// Polls, because a browser and its helpers take a moment to leave /proc after a kill or close.
bool gone_soon(const fs::path& profile) {
  return review_rig::eventually([&] { return browsers_on(profile) == 0; });
}

// Width and height of a PNG from its IHDR chunk.
std::optional<std::pair<uint32_t, uint32_t>> png_size(const std::string& base64) {
  // decoded_size is an upper bound that ignores padding, so the buffer is cut to the bytes really
  // written before its length is checked.
  std::string bytes(boost::beast::detail::base64::decoded_size(base64.size()), '\0');
  auto [written, read] =
      boost::beast::detail::base64::decode(bytes.data(), base64.data(), base64.size());
  bytes.resize(written);
  // The 24 bytes are the 8-byte signature, a 4-byte chunk length, the 4-byte name IHDR at offset
  // 12 and two 4-byte numbers. Shorter or different data gives nullopt, so the reads below stay in
  // range.
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  // PNG stores numbers with the high byte first. Going through uint8_t keeps a byte of 0x80 or
  // more from being sign-extended: 00 00 01 86 gives 256 + 134 = 390.
  auto be32 = [&](size_t at) {
    return (uint32_t(uint8_t(bytes[at])) << 24) | (uint32_t(uint8_t(bytes[at + 1])) << 16) |
           (uint32_t(uint8_t(bytes[at + 2])) << 8) | uint32_t(uint8_t(bytes[at + 3]));
  };
  return std::pair{be32(16), be32(20)};
}

// Gives a test its own data folder and browser choice through process-wide settings, candidates
// and session slot, then resets these. Because that state is global, these tests can't run side by
// side in one process.
class IterateReview : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new review_rig::PageServer; }
  static void TearDownTestSuite() { delete server; }
  void SetUp() override {
    Settings s;
    s.data_dir = (data.path / "desktop.tarnwick").string();
    set_settings(s);
    browser::set_candidates({{"Chromium", {TARNWICK_SOURCE_DIR "/tests/peers/browser-chromium"}}});
  }
  // The browser is killed first, while its profile folder still exists: data is a member and is
  // destroyed after TearDown. Resetting the globals keeps the temporary path out of later tests.
  void TearDown() override {
    shutdown();
    set_settings({});
    browser::set_candidates(browser::default_candidates());
  }
  // Must spell the same path as profile_dir builds, because browsers_on matches it as exact text
  // in the browser's arguments.
  fs::path profile(const std::string& site) {
    return data.path / "desktop.tarnwick" / "browser-profile-iterate" / site;
  }
  static shell::Args start_args(const std::string& site, const std::string& url,
                                std::shared_ptr<review_rig::Sink> sink) {
    return review_rig::args("iterate_start",
                            {{"site", site},
                             {"url", url},
                             {"overlay", kOverlay},
                             {"events", review_rig::channel_arg()}},
                            sink);
  }
  shell::Result start(const std::string& site, const std::string& url,
                      std::shared_ptr<review_rig::Sink> sink) {
    return testing_support::answer_of(iterate_start, start_args(site, url, sink));
  }
  static shell::Result eval(const std::string& expression) {
    return testing_support::answer_of(iterate_eval,
                                      shell::Args("iterate_eval", {{"expression", expression}}));
  }

  static review_rig::PageServer* server;
  review_rig::TempDir data;
};
review_rig::PageServer* IterateReview::server = nullptr;

TEST_F(IterateReview, PageEventsReachTheChannel) {
  auto sink = std::make_shared<review_rig::Sink>();
  auto started = start("shop1", server->url("/"), sink);
  ASSERT_TRUE(started) << started.error();
  EXPECT_EQ(*started, json(nullptr));
  std::string page = (*current())->page();
  std::string p = std::to_string(server->port());

  // The path is checked as well as the event name, since the overlay can announce itself from more
  // than one document.
  auto ready = sink->wait_for([](const json& m) {
    return method(m) == "Runtime.bindingCalled" &&
           json::parse(m["params"].value("payload", "{}"), nullptr, false).value("path", "") == "/";
  });
  ASSERT_TRUE(ready) << "the overlay's binding call";
  EXPECT_EQ((*ready)["params"]["name"], "__tarnwickStudio");
  // The event must bear the session id of the attached review window, which is how messages of
  // different targets are told apart on one connection.
  EXPECT_EQ((*ready)["sessionId"], page);

  // Status 0 stands for a request that got no HTTP answer, so the reason is in the error text; the
  // 404 below did get one.
  auto refused = sink->wait_for(
      [](const json& m) { return method(m) == "Network.failed" && m["params"]["status"] == 0; });
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["params"],
            (json{{"url",
                   "http://down.tarnwick.test:" + std::to_string(server->down_port()) + "/gone.js"},
                  {"status", 0},
                  {"error", "net::ERR_CONNECTION_REFUSED"}}));
  auto missing = sink->wait_for(
      [](const json& m) { return method(m) == "Network.failed" && m["params"]["status"] == 404; });
  ASSERT_TRUE(missing);
  EXPECT_EQ((*missing)["params"], (json{{"url", "http://cdn.tarnwick.test:" + p + "/missing.png"},
                                        {"status", 404},
                                        {"error", ""}}));

  auto console =
      sink->wait_for([](const json& m) { return method(m) == "Runtime.consoleAPICalled"; });
  ASSERT_TRUE(console);
  EXPECT_EQ((*console)["params"]["args"][0]["value"], "broken widget");

  // The page's own scripts do not see the binding.
  EXPECT_EQ(*eval("typeof __tarnwickStudio"), "undefined");
  // The page has loaded by now (its last script failed); collect what came.
  ASSERT_TRUE(sink->wait_for([](const json& m) {
    return method(m) == "Page.frameNavigated" &&
           m["params"]["frame"].value("url", "").ends_with("/");
  }));
  // The waits above guarantee that the loop meets at least one console call, navigation and failed
  // request, so its conditional checks don't pass for want of messages.
  for (const auto& m : sink->messages()) {
    SCOPED_TRACE(m.dump());
    EXPECT_NE(method(m), "Network.requestWillBeSent");
    if (method(m) == "Runtime.consoleAPICalled") {
      EXPECT_EQ(m["params"]["type"], "error");
    }
    if (method(m) == "Page.frameNavigated") {
      // The protocol gives parentId to frames inside another frame, so its absence marks a
      // top-level navigation.
      EXPECT_FALSE(m["params"]["frame"].contains("parentId"));
    }
    if (method(m) == "Network.failed") {
      EXPECT_EQ(m["params"]["url"].get<std::string>().find("elsewhere"), std::string::npos);
    }
  }
}

TEST_F(IterateReview, PageCommands) {
  auto sink = std::make_shared<review_rig::Sink>();
  ASSERT_TRUE(start("shop2", server->url("/"), sink));

  struct EvalCase {
    const char* expression;
    shell::Result expected;
  };
  const EvalCase evals[] = {
      {"1 + 2", json(3)},
      {"({a: [1, 'x'], b: null})", json{{"a", {1, "x"}}, {"b", nullptr}}},
      {"undefined", json(nullptr)},
      {"throw new Error('nope')", std::unexpected(std::string("Error: nope"))},
      {"Promise.reject(new TypeError('later'))", std::unexpected(std::string("TypeError: later"))},
      {"new Promise(r => setTimeout(() => r('waited'), 50))", json("waited")},
  };
  for (const auto& c : evals) {
    SCOPED_TRACE(c.expression);
    auto r = eval(c.expression);
    if (c.expected) {
      EXPECT_EQ(r, c.expected);
    } else {
      ASSERT_FALSE(r);
      // Compared by prefix because the browser may append a stack trace to the message: for
      // "Error: nope" the first 11 characters count.
      EXPECT_EQ(r.error().substr(0, c.expected.error().size()), c.expected.error());
    }
  }
  auto bad_context = testing_support::answer_of(
      iterate_eval, shell::Args("iterate_eval", {{"expression", "1"}, {"context", 999999}}));
  EXPECT_FALSE(bad_context);

  // Navigation keeps to the review's address rule.
  auto refused = testing_support::answer_of(
      iterate_navigate, shell::Args("iterate_navigate", {{"url", "http://example.com/"}}));
  EXPECT_EQ(refused.error(),
            "Only https pages open for a review, or http on this computer (localhost), not "
            "\"http://example.com/\"");
  EXPECT_EQ(
      *testing_support::answer_of(
          iterate_navigate, shell::Args("iterate_navigate", {{"url", server->url("/second")}})),
      json(nullptr));
  ASSERT_TRUE(sink->wait_for([](const json& m) {
    return method(m) == "Page.frameNavigated" &&
           m["params"]["frame"].value("url", "").ends_with("/second");
  }));
  // frameNavigated arrives when the document is committed, which can be before its title has been
  // parsed, so the title is polled.
  EXPECT_TRUE(review_rig::eventually([] {
    return eval("document.title") == shell::Result(json("Second"));
  })) << "the second page's title";

  // Screenshots: the whole viewport, a box, and a box too small to capture.
  auto view = *eval("[innerWidth * devicePixelRatio, innerHeight * devicePixelRatio]");
  auto shot = testing_support::answer_of(iterate_screenshot,
                                         shell::Args("iterate_screenshot", json::object()));
  ASSERT_TRUE(shot) << shot.error();
  // The image is measured in device pixels: a viewport of 800 by 600 at a ratio of 2 must give
  // 1600 by 1200.
  EXPECT_EQ(png_size(shot->get<std::string>()),
            (std::pair{view[0].get<uint32_t>(), view[1].get<uint32_t>()}));
  auto box = testing_support::answer_of(
      iterate_screenshot,
      shell::Args("iterate_screenshot",
                  {{"clip", {{"x", 10}, {"y", 10}, {"width", 1}, {"height", 1}}}}));
  ASSERT_TRUE(box) << box.error();
  EXPECT_EQ(png_size(box->get<std::string>()), (std::pair{1u, 1u}));
  auto thin = testing_support::answer_of(
      iterate_screenshot, shell::Args("iterate_screenshot", {{"clip", {0, 0, 0.5, 10}}}));
  EXPECT_EQ(thin.error(), "Nothing to capture there.");

  // A phone's width, then the desktop again.
  auto viewport = [](uint32_t width, bool mobile) {
    return testing_support::answer_of(
        iterate_viewport, shell::Args("iterate_viewport", {{"width", width}, {"mobile", mobile}}));
  };
  ASSERT_EQ(viewport(390, true), shell::Result(json(nullptr)));
  EXPECT_EQ(*eval("innerWidth"), 390);
  // Width 0 removes the override even though mobile is true. The window's own width depends on the
  // machine, so the test asks just that it isn't 390.
  ASSERT_EQ(viewport(0, true), shell::Result(json(nullptr)));
  EXPECT_NE(*eval("innerWidth"), 390);
  ASSERT_EQ(viewport(768, false), shell::Result(json(nullptr)));
  EXPECT_EQ(*eval("innerWidth"), 768);

  // Its waits hold no worker: a task queued behind it on the one worker runs before it answers.
  shell::Runtime runtime(1, 1);
  std::promise<shell::Result> resized;
  std::atomic<bool> ran = false;
  // The command is started from inside a task so that it occupies the single worker. If it slept
  // there, the task queued next couldn't run and ran would still be false at the answer.
  runtime.spawn([&] {
    iterate_viewport(shell::Args("iterate_viewport", {{"width", 500}, {"mobile", false}}), {},
                     runtime, [&](shell::Result r) {
                       EXPECT_TRUE(ran);
                       resized.set_value(std::move(r));
                     });
  });
  runtime.spawn([&] { ran = true; });
  auto answer = resized.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(answer.get(), shell::Result(json(nullptr)));
  EXPECT_EQ(*eval("innerWidth"), 500);

  EXPECT_EQ(
      *testing_support::answer_of(iterate_front, shell::Args("iterate_front", json::object())),
      json(nullptr));
}

TEST_F(IterateReview, RefusedStartKeepsTheReviewAndStopEndsIt) {
  auto sink = std::make_shared<review_rig::Sink>();
  ASSERT_TRUE(start("shop3", server->url("/"), sink));
  // This extra reference keeps the session object alive after stop empties the slot, so it can be
  // questioned once its browser is gone.
  auto session = *current();

  // With no candidates browser::find has nothing to return, and iterate_start gives up before it
  // calls take.
  browser::set_candidates({});
  EXPECT_EQ(start("shop3", server->url("/"), sink).error(),
            "No Chrome, Edge or Brave on this computer.");
  // Candidates are still empty, yet the site id is what is reported, because profile_dir runs
  // before the browser search.
  EXPECT_EQ(start("shop-3", server->url("/"), sink).error(), "Not a site id: \"shop-3\"");
  EXPECT_EQ(*current(), session);
  EXPECT_EQ(*eval("1 + 1"), 2);

  EXPECT_EQ(*testing_support::answer_of(iterate_stop, shell::Args("iterate_stop", json::object())),
            json(nullptr));
  EXPECT_TRUE(gone_soon(profile("shop3")));
  EXPECT_EQ(eval("1").error(), "The site isn't open in the Tarnwick browser.");
  // Stopping with an empty slot succeeds as well, so a caller needn't know whether a review is
  // open.
  EXPECT_EQ(*testing_support::answer_of(iterate_stop, shell::Args("iterate_stop", json::object())),
            json(nullptr));
  ASSERT_TRUE(sink->wait_for([](const json& m) { return method(m) == "closed"; }));
  // The dead session answers at once, not after a time limit.
  EXPECT_EQ(review_rig::ask(*session, "Runtime.evaluate", {{"expression", "1"}}, true).error(),
            "The browser closed.");
}

TEST_F(IterateReview, AStartClosesTheOpenReviewAndExitKillsTheBrowser) {
  auto first = std::make_shared<review_rig::Sink>();
  ASSERT_TRUE(start("shopA", server->url("/"), first));
  EXPECT_EQ(browsers_on(profile("shopA")) > 0, true);

  // The second start's waits, for the old browser's end and for the review
  // window, hold no worker: a task queued behind it on the one worker runs
  // before it answers.
  auto second = std::make_shared<review_rig::Sink>();
  shell::Runtime runtime(1, 1);
  std::promise<shell::Result> started;
  std::atomic<bool> ran = false;
  runtime.spawn([&] {
    iterate_start(start_args("shopB", server->url("/second"), second), {}, runtime,
                  [&](shell::Result r) {
                    EXPECT_TRUE(ran);
                    started.set_value(std::move(r));
                  });
  });
  runtime.spawn([&] { ran = true; });
  auto answer = started.get_future();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  auto opened = answer.get();
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_TRUE(gone_soon(profile("shopA")));
  EXPECT_TRUE(first->wait_for([](const json& m) { return method(m) == "closed"; }));
  EXPECT_GT(browsers_on(profile("shopB")), 0);

  // The application's exit.
  shutdown();
  EXPECT_TRUE(gone_soon(profile("shopB")));
  EXPECT_FALSE(current());
  ASSERT_TRUE(second->wait_for([](const json& m) { return method(m) == "closed"; }));
  // Once nothing but this test holds the sink, no more can reach it.
  EXPECT_TRUE(review_rig::eventually([&] { return second.use_count() == 1; }))
      << "the ended review still holds its events channel";
  // Counted after the sink's other owners have gone, so the number can't grow afterwards; a
  // repeated closed message would make it 2.
  int closed = 0;
  for (const auto& m : second->messages()) closed += method(m) == "closed";
  EXPECT_EQ(closed, 1);
}

// Runs two starts at once with different sites, so that both may find the slot empty in take. The
// later put then hands back the earlier session and that start closes it, which leaves one browser
// whatever the order.
TEST_F(IterateReview, OverlappingStartsLeaveOneBrowser) {
  auto a = std::make_shared<review_rig::Sink>();
  auto b = std::make_shared<review_rig::Sink>();
  shell::Result ra, rb;
  std::thread other([&] { rb = start("shopD", server->url("/"), b); });
  ra = start("shopC", server->url("/"), a);
  // The other thread writes rb, so it must have ended before rb is read below.
  other.join();
  ASSERT_TRUE(ra) << ra.error();
  ASSERT_TRUE(rb) << rb.error();
  // Whichever finished last owns the review; the other browser is closed.
  auto owner = (*current())->pid();
  // The comparison is an exclusive or: one profile with processes and one without gives true,
  // while both running or both gone gives false and is tried again.
  EXPECT_TRUE(review_rig::eventually([&] {
    return (browsers_on(profile("shopC")) == 0) != (browsers_on(profile("shopD")) == 0);
  })) << "one browser runs, not two";
  EXPECT_TRUE(browser::alive(owner));
}

TEST_F(IterateReview, ABrowserThatEndsAtOnceIsReported) {
  // /bin/true exits at once with no browser behind it, which the start reports as a window that is
  // still open.
  browser::set_candidates({{"Chromium", {"/bin/true"}}});
  auto sink = std::make_shared<review_rig::Sink>();
  EXPECT_EQ(start("shop5", server->url("/"), sink).error(),
            "The Tarnwick browser window is still open. Close it, then try again: the review "
            "needs it to itself.");
  // The failure came before put, so the slot stays as take left it: empty.
  EXPECT_FALSE(current());
}

}  // namespace
}  // namespace iterate
