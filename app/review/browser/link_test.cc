/*
 * Tests the connection from its smallest part up: decoding one parsed message, delivering into a
 * slot, then a whole connection against a WebSocket server on the loopback address. The server has
 * its own thread and answers by request id, so a test picks an answer by the id it asks with. The
 * connection test's three requests build on each other: an answer at the bounds, one past them,
 * then a request on the ended connection.
 */
#include "app/review/browser/link.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace browser {
namespace {

using nlohmann::json;

// An event has neither id nor outcome to compare, so the loop moves on; the outcome in its row is
// only a filler.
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

// The first wait times out and must leave the slot usable. Both deliveries then precede the next
// wait, so getting 1 shows that the second didn't overwrite the first.
TEST(BrowserReply, SlotKeepsTheFirstDeliveryAndTimesOut) {
  ReplySlot slot;
  EXPECT_FALSE(slot.wait_for(std::chrono::milliseconds(10)));
  slot.deliver(json(1));
  slot.deliver(json(2));
  EXPECT_EQ(*slot.wait_for(std::chrono::milliseconds(10)), Reply(json(1)));
}

// A DevTools endpoint on the loopback address that answers each request
// with what `answer` makes of its id, as one text frame.
class Peer {
 public:
  // Port 0 lets the system pick a free port, which `port` reads back. The acceptor is declared
  // before the thread and so listens before it starts: a client may connect once the constructor
  // returns.
  explicit Peer(std::function<std::string(uint64_t id)> answer)
      : acceptor_(context_, {boost::asio::ip::address_v4::loopback(), 0}),
        thread_([this, answer = std::move(answer)] {
          boost::beast::error_code ec;
          auto socket = acceptor_.accept(ec);
          if (ec) return;
          boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(std::move(socket));
          ws.accept(ec);
          ws.write_buffer_bytes(1 << 20);
          // A failed handshake leaves `ec` set and skips the loop. Each read appends to the
          // buffer, hence the clear between messages.
          for (boost::beast::flat_buffer buffer; !ec; buffer.clear()) {
            ws.read(buffer, ec);
            if (ec) break;
            auto request = json::parse(boost::beast::buffers_to_string(buffer.data()));
            ws.text(true);
            ws.write(boost::asio::buffer(answer(request["id"].get<uint64_t>())), ec);
          }
        }) {}
  ~Peer() {
    boost::beast::error_code ec;
    acceptor_.close(ec);
    thread_.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context context_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::thread thread_;
};

std::string nested(int depth) {
  return std::string(static_cast<size_t>(depth), '[') +
         std::string(static_cast<size_t>(depth), ']');
}

// The two fixed texts tell a closed queue and a missing reply apart from the link's own refusal,
// which comes through the slot.
Reply ask(Link& link, uint64_t id) {
  auto slot = std::make_shared<ReplySlot>();
  link.expect(id, slot);
  if (!link.post(json{{"id", id}, {"method", "Runtime.evaluate"}}.dump()))
    return std::unexpected(std::string("not sent"));
  return slot->wait_for(std::chrono::seconds(60))
      .value_or(std::unexpected(std::string("no reply")));
}

// A message of `bytes` bytes in all, the reply to request `id`, its result a
// string.
std::string reply_of_size(uint64_t id, size_t bytes) {
  std::string head = R"({"id":)" + std::to_string(id) + R"(,"result":")";
  // The 2 is the closing quote and brace. With id 2 the head has 18 characters, so a size of 100
  // takes 80 letters; a size below the head's length plus 2 would wrap the unsigned subtraction.
  return head + std::string(bytes - head.size() - 2, 'A') + "\"}";
}

TEST(BrowserLink, MessagesPastTheBoundsEndTheConnectionWithTheirRefusal) {
  // Small bounds, so that a message at them is quick to make: the first
  // answer is at both and arrives; the second is past one.
  const MessageBounds small{1u << 20, 40};
  struct Case {
    const char* name;
    MessageBounds bounds;
    std::function<std::string(uint64_t id)> second_answer;
    std::string refusal;
  };
  const std::string deep = " levels deep; the connection to it was ended.";
  const Case cases[] = {
      {"nested 300,000 arrays deep, under the real bounds",
       {},
       [](uint64_t id) {
         return R"({"id":)" + std::to_string(id) + R"(,"result":)" + nested(300000) + "}";
       },
       "The browser sent a message nested more than " + std::to_string(kMaxMessageDepth) + deep},
      {"one level past the depth", small,
       [&](uint64_t id) {
         // The reply object is itself a level, so 40 arrays inside it make 41.
         return R"({"id":)" + std::to_string(id) + R"(,"result":)" + nested(small.depth) + "}";
       },
       "The browser sent a message nested more than 40" + deep},
      {"one byte past the size", small,
       [&](uint64_t id) { return reply_of_size(id, small.bytes + 1); },
       "The browser sent a message larger than 1 MiB; the connection to it was ended."},
      {"one byte past the real size",
       {},
       [](uint64_t id) { return reply_of_size(id, kMaxMessageBytes + 1); },
       "The browser sent a message larger than " + std::to_string(kMaxMessageBytes >> 20) +
           " MiB; the connection to it was ended."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Under the real bounds the first answer has their full depth of 1000 but only 1 MiB of text,
    // which spares another message of 128 MiB.
    const MessageBounds at =
        c.bounds.bytes == small.bytes ? small : MessageBounds{1u << 20, kMaxMessageDepth};
    Peer peer([&](uint64_t id) {
      if (id == 1) {
        // The outer object and the result object are two levels, so at a depth of 40 the arrays
        // take 38. The padding then brings the message to exactly `at.bytes`.
        std::string head = R"({"id":1,"result":{"data":)" + nested(at.depth - 2) + R"(,"pad":")";
        std::string tail = "\"}}";
        return head + std::string(at.bytes - head.size() - tail.size(), 'A') + tail;
      }
      return c.second_answer(id);
    });
    std::atomic<int> closed = 0;
    auto link = Link::open(
        peer.port(), "/devtools/browser/x",
        [&](const json& event) {
          if (event.value("method", "") == "closed") ++closed;
        },
        c.bounds);
    ASSERT_TRUE(link) << link.error();
    auto first = ask(**link, 1);
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ((*first)["data"], json::parse(nested(at.depth - 2)));
    EXPECT_EQ(ask(**link, 2), Reply(std::unexpected(c.refusal)));
    // The refusal has closed the queue by the time its text reaches the second request, so this
    // one fails at `post`.
    EXPECT_EQ(ask(**link, 3), Reply(std::unexpected(std::string("not sent"))));
    // The callback hears of the end once, after the waiting requests.
    for (int i = 0; i < 2000 && closed == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The loop above waits at most 2000 times 5 ms, about 10 seconds, so an end that was never
    // told shows here as 0 and doesn't hang the test.
    EXPECT_EQ(closed, 1);
  }
}

}  // namespace
}  // namespace browser
