#include "app/review/page.h"

#include <gtest/gtest.h>

#include "app/review/slot.h"
#include "app/review/start.h"
#include "tests/native/testing.h"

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

// A command of either kind, called with its arguments.
using Call = std::function<shell::Result(const shell::Args&)>;
Call now(shell::Result (*command)(const shell::Args&, const shell::CallContext&)) {
  return [command](const shell::Args& args) { return command(args, {}); };
}
Call later(testing_support::AsyncCommand command) {
  return [command](const shell::Args& args) { return testing_support::answer_of(command, args); };
}

TEST(IteratePage, WithoutAReviewEveryCommandButStopRefuses) {
  shutdown();
  const Call commands[] = {now(iterate_eval), now(iterate_navigate), now(iterate_screenshot),
                           later(iterate_viewport), now(iterate_front)};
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
  const Case cases[] = {
      {now(iterate_eval), json::object(), "expression"},
      {now(iterate_eval), {{"expression", "1"}, {"context", "x"}}, "context"},
      {now(iterate_navigate), {{"url", 5}}, "url"},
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

}  // namespace
}  // namespace iterate
