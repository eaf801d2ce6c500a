/*
 * Checks how `Args` decodes a command's JSON arguments: values in range come back typed, optional
 * fields accept null or absence, and a bad value gives an error that quotes the key and the
 * command name. Channels are checked through `Collect`, a sink that records what is sent.
 */
#include "shell/command.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

class Collect : public ChannelSink {
 public:
  void deliver(uint64_t id, json m) override { got.emplace_back(id, std::move(m)); }
  std::vector<std::pair<uint64_t, json>> got;
};

TEST(Args, DecodesByKeyWithRangeChecks) {
  Args a("pty_resize", json::parse(R"({"id": 3, "cols": 65535, "rows": 70000, "neg": -1,
      "s": "x", "n": null, "f": 1.5, "b": true, "big": 9223372036854775807})"));
  EXPECT_EQ(a.u32("id").value(), 3u);
  EXPECT_EQ(a.u16("cols").value(), 65535);
  EXPECT_EQ(a.i64("big").value(), 9223372036854775807LL);
  EXPECT_EQ(a.text("s").value(), "x");
  // Null and absent both count as success holding `nullopt`; `value()` would throw if either were
  // an error.
  EXPECT_EQ(a.opt_text("n").value(), std::nullopt);
  EXPECT_EQ(a.opt_text("absent").value(), std::nullopt);
  EXPECT_EQ(a.boolean("b").value(), true);
  EXPECT_EQ(a.opt_i64("n").value(), std::nullopt);

  struct Bad {
    const char* key;
    std::expected<void, std::string> (*get)(const Args&, const char*);
  };
  // The value is dropped so that getters of different types share one signature; a lambda without
  // captures converts to the plain function pointer in `Bad`.
  auto u16 = [](const Args& x, const char* k) -> std::expected<void, std::string> {
    if (auto r = x.u16(k); !r) return std::unexpected(r.error());
    return {};
  };
  auto u32 = [](const Args& x, const char* k) -> std::expected<void, std::string> {
    if (auto r = x.u32(k); !r) return std::unexpected(r.error());
    return {};
  };
  auto text = [](const Args& x, const char* k) -> std::expected<void, std::string> {
    if (auto r = x.text(k); !r) return std::unexpected(r.error());
    return {};
  };
  // 70000 exceeds the 16-bit maximum of 65535, -1 has no unsigned form, and 1.5 is not a whole
  // number.
  for (const Bad& b : std::initializer_list<Bad>{{"rows", u16},
                                                 {"neg", u32},
                                                 {"f", u32},
                                                 {"s", u32},
                                                 {"missing", u32},
                                                 {"n", text},
                                                 {"id", text}}) {
    auto r = b.get(a, b.key);
    // This has to stop the test, since `error()` may not be called on a success.
    ASSERT_FALSE(r) << b.key;
    EXPECT_NE(r.error().find(std::string("`") + b.key + "`"), std::string::npos) << r.error();
    EXPECT_NE(r.error().find("`pty_resize`"), std::string::npos) << r.error();
  }
}

TEST(Args, ChannelsComeFromTheCallersFactory) {
  auto sink = std::make_shared<Collect>();
  Args a("pty_open", json::parse(R"({"onOutput": {"__channel__": 7}, "bad": {"x": 1}})"),
         [sink](uint64_t id) { return Channel(sink, id); });
  auto ch = a.channel("onOutput");
  ASSERT_TRUE(ch);
  ch->send("hello");
  ASSERT_EQ(sink->got.size(), 1u);
  EXPECT_EQ(sink->got[0].first, 7u);
  EXPECT_FALSE(a.channel("bad"));
  EXPECT_FALSE(a.channel("missing"));
  // The channel value is well formed here, but no factory was passed, so decoding must fail.
  EXPECT_FALSE(Args("x_command", json::parse(R"({"c": {"__channel__": 1}})")).channel("c"));
}

TEST(Args, NonObjectArgumentsDecodeNothing) {
  Args a("git_log", json::array({1, 2}));
  EXPECT_FALSE(a.text("dir"));
  EXPECT_EQ(a.opt_text("dir").value(), std::nullopt);
}

}  // namespace
}  // namespace shell
