#include "shell/outbox.h"

#include <gtest/gtest.h>

#include <thread>

namespace shell {
namespace {

TEST(Outbox, DeliversInOrderBatchedPerViewAndDropsStalePages) {
  int schedules = 0;
  Outbox box([&] { ++schedules; });
  box.push(1, 5, 10, "a");
  box.push(1, 5, 10, "b");
  box.push(2, 1, 3, {{"k", 1}});
  box.push(1, 4, 10, "old page");
  box.push(1, 5, 11, "c");
  EXPECT_EQ(schedules, 1);

  std::vector<std::pair<uint64_t, std::string>> batches;
  auto generation = [](uint64_t view) -> uint64_t { return view == 1 ? 5 : 1; };
  bool more = box.drain(100, generation, [&](uint64_t v, const std::string& b) {
    batches.emplace_back(v, b);
  });
  EXPECT_FALSE(more);
  ASSERT_EQ(batches.size(), 3u);
  EXPECT_EQ(batches[0], (std::pair<uint64_t, std::string>{1, R"([[10,"a"],[10,"b"]])"}));
  EXPECT_EQ(batches[1], (std::pair<uint64_t, std::string>{2, R"([[3,{"k":1}]])"}));
  EXPECT_EQ(batches[2], (std::pair<uint64_t, std::string>{1, R"([[11,"c"]])"}));

  box.push(1, 5, 10, "again");
  EXPECT_EQ(schedules, 2);
}

TEST(Outbox, AFloodIsDrainedInTurnsAndKeepsOrderAcrossThreads) {
  Outbox box([] {});
  std::thread a([&] { for (int i = 0; i < 5000; ++i) box.push(1, 1, 1, i); });
  std::thread b([&] { for (int i = 0; i < 5000; ++i) box.push(1, 1, 2, i); });
  a.join();
  b.join();
  std::vector<int> next(3, 0);
  int turns = 0;
  bool more = true;
  while (more) {
    ++turns;
    more = box.drain(1000, [](uint64_t) -> uint64_t { return 1; },
                     [&](uint64_t, const std::string& batch) {
                       for (const auto& m : nlohmann::json::parse(batch)) {
                         int ch = m[0], v = m[1];
                         EXPECT_EQ(v, next[ch]++);
                       }
                     });
  }
  EXPECT_EQ(turns, 10);
  EXPECT_EQ(next[1], 5000);
  EXPECT_EQ(next[2], 5000);
}

TEST(Outbox, InvalidUtf8IsReplacedNotThrown) {
  Outbox box([] {});
  box.push(1, 1, 1, std::string("bad \xff text"));
  std::string got;
  box.drain(10, [](uint64_t) -> uint64_t { return 1; },
            [&](uint64_t, const std::string& b) { got = b; });
  EXPECT_EQ(got, "[[1,\"bad \xEF\xBF\xBD text\"]]");
}

}  // namespace
}  // namespace shell
