#include "shell/outbox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace shell {
namespace {

using nlohmann::json;

// Plays the main thread and the page: drains the outbox as the shell does
// and keeps each batch's `done` until the test lets the page finish it.
struct Page {
  explicit Page(Outbox& b) : box(b) {}
  Outbox& box;
  std::function<uint64_t(uint64_t)> generation = [](uint64_t) -> uint64_t { return 1; };
  std::vector<Outbox::Batch> batches;
  std::function<void()> done;

  bool drain() {
    return box.drain(generation, [this](Outbox::Batch b, std::function<void()> d) {
      batches.push_back(std::move(b));
      done = std::move(d);
    });
  }
  void finish() { std::exchange(done, nullptr)(); }
  // Every message of one batch, with its shared payload put in.
  static std::vector<std::pair<int, json>> messages(const Outbox::Batch& b) {
    json shared = b.payloads.empty() ? json::array() : json::parse(b.payloads);
    std::vector<std::pair<int, json>> out;
    for (json& m : json::parse(b.messages)) {
      if (m.size() == 3) m[1]["payload"] = shared[m[2].get<size_t>()];
      out.emplace_back(m[0].get<int>(), m[1]);
    }
    return out;
  }
};

TEST(Outbox, DeliversInOrderBatchedPerViewAndDropsStalePages) {
  int schedules = 0;
  Outbox box([&] { ++schedules; });
  box.push(1, 5, 10, "a", false);
  box.push(1, 5, 10, "b", false);
  box.push(2, 1, 3, {{"k", 1}}, false);
  box.push(1, 4, 10, "old page", false);
  box.push(1, 5, 11, "c", false);
  EXPECT_EQ(schedules, 1);

  Page page{box};
  page.generation = [](uint64_t view) -> uint64_t { return view == 1 ? 5 : 1; };
  while (page.drain()) page.finish();
  ASSERT_EQ(page.batches.size(), 3u);
  EXPECT_EQ(page.batches[0].view, 1u);
  EXPECT_EQ(page.batches[0].messages, R"([[10,"a"],[10,"b"]])");
  EXPECT_EQ(page.batches[1].view, 2u);
  EXPECT_EQ(page.batches[1].messages, R"([[3,{"k":1}]])");
  EXPECT_EQ(page.batches[2].messages, R"([[11,"c"]])");
  EXPECT_EQ(box.queued_bytes(), 0u);
}

TEST(Outbox, OneBatchIsWithThePageAtATimeAndBatchesStayNearTheirSize) {
  int schedules = 0;
  Outbox box([&] { ++schedules; }, {.batch_messages = 100, .batch_bytes = 1000});
  for (int i = 0; i < 150; ++i) box.push(1, 1, 1, i, false);
  box.push(1, 1, 1, std::string(5000, 'x'), false);  // one large message: a batch of its own
  box.push(1, 1, 1, "after", false);
  Page page{box};
  ASSERT_TRUE(page.drain());
  EXPECT_FALSE(page.drain()) << "a second batch while the page runs the first";
  EXPECT_EQ(schedules, 1);
  page.finish();  // the page ran it: the next drain is asked for
  EXPECT_EQ(schedules, 2);
  while (page.drain()) page.finish();
  std::vector<size_t> sizes;
  int next = 0;
  for (const auto& b : page.batches) {
    auto ms = Page::messages(b);
    sizes.push_back(ms.size());
    for (const auto& [ch, m] : ms)
      if (m.is_number()) {
        EXPECT_EQ(m.get<int>(), next++);
      }
  }
  EXPECT_EQ(next, 150);
  EXPECT_EQ(sizes, (std::vector<size_t>{100, 50, 1, 1}));

  // A page that went away with a batch: the batch counts as done, and a late
  // `done` of it changes nothing.
  box.push(7, 1, 1, "x", false);
  ASSERT_TRUE(page.drain());
  auto late = std::exchange(page.done, nullptr);
  box.forget_view(7);
  box.push(7, 1, 1, "y", false);
  ASSERT_TRUE(page.drain());
  late();
  EXPECT_FALSE(page.drain()) << "the late done released the batch the page has now";
}

TEST(Outbox, AFloodWaitsForThePageAndKeepsOrderAcrossThreads) {
  Outbox box([] {}, {.batch_messages = 64, .batch_bytes = 4096, .queued_bytes = 16384});
  std::atomic<size_t> most{0};
  auto flood = [&](int channel) {
    for (int i = 0; i < 20000; ++i) {
      box.push(1, 1, channel, json::array({i, std::string(100, 'x')}), true);
      size_t now = box.queued_bytes(), seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
    }
  };
  std::thread a(flood, 1), b(flood, 2);
  Page page{box};
  std::vector<int> next(3, 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((next[1] < 20000 || next[2] < 20000) && std::chrono::steady_clock::now() < deadline) {
    if (!page.drain()) {
      std::this_thread::yield();
      continue;
    }
    for (const auto& [ch, m] : Page::messages(page.batches.back()))
      EXPECT_EQ(m[0].get<int>(), next[ch]++);
    page.batches.clear();
    page.finish();
  }
  a.join();
  b.join();
  EXPECT_EQ(next[1], 20000);
  EXPECT_EQ(next[2], 20000);
  // Each sender waits above the limit, so the queue holds at most the limit
  // and one message of each.
  EXPECT_LE(most.load(), 16384u + 2 * 120);
}

TEST(Outbox, ClosingReleasesWaitingSenders) {
  Outbox box([] {}, {.queued_bytes = 10});
  box.push(1, 1, 1, std::string(100, 'x'), false);
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    box.push(1, 1, 1, "waits", true);
    sent = true;
  });
  box.close();
  sender.join();
  EXPECT_TRUE(sent.load());
}

TEST(Outbox, ASharedPayloadTravelsOncePerBatch) {
  Outbox box([] {}, {.batch_bytes = 10000});
  auto payload = std::make_shared<const std::string>(json{{"big", std::string(9000, 'p')}}.dump());
  for (int id = 1; id <= 300; ++id)
    box.push(1, 1, 9, json{{"event", "e"}, {"id", id}}, payload, false);
  EXPECT_LT(box.queued_bytes(), 9000u + 300 * 40) << "the payload is counted once";
  Page page{box};
  ASSERT_TRUE(page.drain());
  const auto& b = page.batches[0];
  EXPECT_EQ(json::parse(b.payloads).size(), 1u);
  auto ms = Page::messages(b);
  ASSERT_EQ(ms.size(), 300u);
  EXPECT_EQ(ms[299].second,
            (json{{"event", "e"}, {"id", 300}, {"payload", {{"big", std::string(9000, 'p')}}}}));
  EXPECT_LT(b.messages.size() + b.payloads.size(), 9000u + 300 * 40);
}

TEST(Outbox, InvalidUtf8IsReplacedNotThrown) {
  Outbox box([] {});
  box.push(1, 1, 1, std::string("bad \xff text"), false);
  Page page{box};
  ASSERT_TRUE(page.drain());
  EXPECT_EQ(page.batches[0].messages, "[[1,\"bad \xEF\xBF\xBD text\"]]");
}

}  // namespace
}  // namespace shell
