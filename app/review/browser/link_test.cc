#include "app/review/browser/link.h"

#include <gtest/gtest.h>

namespace browser {
namespace {

using nlohmann::json;

TEST(BrowserReply, RepliesAreToldFromEventsAndDecoded) {
  struct Case {
    const char* name;
    const char* message;
    std::optional<uint64_t> id;  // none: an event
    Reply outcome;
  };
  const Case cases[] = {
      {"result", R"({"id":3,"result":{"a":1}})", 3, json{{"a", 1}}},
      {"only an id", R"({"id":1})", 1, json(nullptr)},
      {"error message", R"({"id":2,"error":{"code":-32000,"message":"No target"}})", 2,
       std::unexpected("No target")},
      {"error without message text", R"({"id":2,"error":{"code":-32000,"message":7}})", 2,
       std::unexpected("The browser refused.")},
      {"error not an object", R"({"id":4,"error":"x","result":{}})", 4,
       std::unexpected("The browser refused.")},
      {"event", R"({"method":"Page.frameNavigated","params":{}})", std::nullopt, json()},
      {"negative id is an event", R"({"id":-1,"result":{}})", std::nullopt, json()},
      {"text id is an event", R"({"id":"1","result":{}})", std::nullopt, json()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = as_reply(json::parse(c.message));
    ASSERT_EQ(reply.has_value(), c.id.has_value());
    if (!reply) continue;
    EXPECT_EQ(reply->first, *c.id);
    EXPECT_EQ(reply->second, c.outcome);
  }
}

TEST(BrowserReply, SlotKeepsTheFirstDeliveryAndTimesOut) {
  ReplySlot slot;
  EXPECT_FALSE(slot.wait_for(std::chrono::milliseconds(10)));
  slot.deliver(json(1));
  slot.deliver(json(2));
  EXPECT_EQ(*slot.wait_for(std::chrono::milliseconds(10)), Reply(json(1)));
}

}  // namespace
}  // namespace browser
