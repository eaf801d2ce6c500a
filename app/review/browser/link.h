// The WebSocket connection to a review browser's DevTools endpoint: an
// unbounded outgoing queue drained by one writer, one reader that hands
// replies to the requests waiting for them and everything else to the event
// callback (the reader delivers outside its locks, so a receiver may send
// again at once), over plain TCP to the loopback address only. Each message is
// read under fixed bounds of size and nesting before it is parsed.
//
// Uses: the DevTools session (`Session`) sends its requests through it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

namespace browser {

// The bounds of one message from the browser. Full-page screenshots come
// back as one text frame of Base64, tens of MiB; a message past either bound
// ends the connection, and the requests waiting on it get the refusal's text.
inline constexpr size_t kMaxMessageBytes = 128u << 20;
inline constexpr int kMaxMessageDepth = 1000;

struct MessageBounds {
  size_t bytes = kMaxMessageBytes;
  int depth = kMaxMessageDepth;
};

// A request's outcome: the reply's result, or an error text.
using Reply = std::expected<nlohmann::json, std::string>;

// Called on the reader for each event, and once with {"method":"closed"}
// when the connection ends.
using EventCallback = std::function<void(const nlohmann::json&)>;

// The reply of a DevTools message: (id, outcome) when `message` has an
// unsigned integer "id"; nothing for an event.
std::optional<std::pair<uint64_t, Reply>> as_reply(const nlohmann::json& message);

// Where one request's reply is delivered, once: the first delivery counts,
// later ones are dropped.
class ReplySlot {
 public:
  // The delivery is kept for `wait_for`.
  ReplySlot() = default;
  // The delivery is handed to `then` on the delivering thread, outside any
  // lock of the slot's, and nothing is kept.
  explicit ReplySlot(std::function<void(Reply)> then);
  void deliver(Reply reply);
  // The delivery, or nothing when `limit` passed first.
  std::optional<Reply> wait_for(std::chrono::milliseconds limit);

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::function<void(Reply)> then_;
  bool delivered_ = false;
  std::optional<Reply> value_;
};

class Link : public std::enable_shared_from_this<Link> {
 public:
  // Connects to ws://127.0.0.1:<port><path> and starts the reader and writer;
  // `bounds` other than the defaults are for tests.
  static std::expected<std::shared_ptr<Link>, std::string> open(uint16_t port,
                                                                const std::string& path,
                                                                EventCallback callback,
                                                                MessageBounds bounds = {});
  ~Link();

  // Registers the slot of request `id` before the request is sent.
  void expect(uint64_t id, std::shared_ptr<ReplySlot> slot);
  void forget(uint64_t id);
  // Queues one text frame; false when the queue is closed (the connection
  // ended, a send failed, or `close` was called).
  bool post(std::string text);
  // Closes the queue and the socket; the reader then ends.
  void close();

 private:
  struct Io;
  Link(EventCallback callback, MessageBounds bounds);
  void read_next();
  void write_next();
  // Ends the connection: the waiting requests get `reason`, the event
  // callback {"method":"closed"}.
  void ended(const std::string& reason);
  void end_with(const std::string& reason);  // closes the socket first
  // Hands one message on; false when it is refused (nested too deep).
  bool received(const std::string& text);

  std::unique_ptr<Io> io_;
  EventCallback callback_;
  MessageBounds bounds_;

  std::mutex queue_mutex_;
  std::deque<std::string> queue_;
  std::string writing_text_;
  bool writing_ = false;
  bool closed_ = false;

  std::mutex pending_mutex_;
  std::map<uint64_t, std::shared_ptr<ReplySlot>> pending_;
};

}  // namespace browser
