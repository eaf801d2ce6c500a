/*
 * Carries DevTools messages over one WebSocket and matches each reply to the request waiting for
 * it. `open` connects on the caller's thread, then starts a detached thread that runs the
 * io_context; from then on the socket is worked on that thread, and others only queue text or post
 * work. A caller has to register its slot with `expect` before it posts the request, or the reply
 * may find nobody. One mutex guards the queue and its closed flag, another the pending slots. When
 * reading ends, slots still waiting receive the reason as an error.
 */
#include "app/review/browser/link.h"

#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "shell/call_text.h"

namespace browser {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using nlohmann::json;

namespace {

constexpr auto kHandshakeLimit = std::chrono::seconds(10);

const std::string kClosed = "The browser closed.";

std::string too_large(const MessageBounds& bounds) {
  // The shift turns bytes into whole MiB, rounding down: 67108864 becomes 64.
  return "The browser sent a message larger than " + std::to_string(bounds.bytes >> 20) +
         " MiB; the connection to it was ended.";
}

std::string too_deep(const MessageBounds& bounds) {
  return "The browser sent a message nested more than " + std::to_string(bounds.depth) +
         " levels deep; the connection to it was ended.";
}

}  // namespace

// `context` comes before `ws`, which is built on it; destruction runs in reverse, so the stream
// goes before its context.
struct Link::Io {
  net::io_context context;
  websocket::stream<beast::tcp_stream> ws{context};
  beast::flat_buffer buffer;
};

std::optional<std::pair<uint64_t, Reply>> as_reply(const json& message) {
  if (!message.is_object()) return std::nullopt;
  auto id = message.find("id");
  // A negative, fractional or text id does not make a reply; `received` then treats the message as
  // an event.
  if (id == message.end() || !id->is_number_unsigned()) return std::nullopt;
  uint64_t n = id->get<uint64_t>();
  auto error = message.find("error");
  // The mere presence of `error` makes the reply a failure, even beside a `result`. A reply with
  // neither counts as a success with null.
  if (error != message.end()) {
    if (error->is_object()) {
      auto text = error->find("message");
      if (text != error->end() && text->is_string())
        return std::pair{n, Reply(std::unexpected(text->get<std::string>()))};
    }
    return std::pair{n, Reply(std::unexpected(std::string("The browser refused.")))};
  }
  auto result = message.find("result");
  return std::pair{n, Reply(result != message.end() ? *result : json(nullptr))};
}

ReplySlot::ReplySlot(std::function<void(Reply)> then) : then_(std::move(then)) {}

// Only the first delivery counts; later ones are dropped. The reply goes either to the callback or
// into `value_` for `wait_for`, not to both.
void ReplySlot::deliver(Reply reply) {
  std::function<void(Reply)> then;
  {
    std::lock_guard lock(mutex_);
    if (delivered_) return;
    delivered_ = true;
    if (then_)
      then = std::move(then_);
    else
      value_ = std::move(reply);
  }
  // Called after the lock is released, so the callback may use this slot without deadlock.
  if (then) return then(std::move(reply));
  ready_.notify_all();
}

// Gives nothing when the limit passes first. The value stays in the slot, so a later call returns
// it again. A slot with a callback stores no value, and waiting on it runs to the limit.
std::optional<Reply> ReplySlot::wait_for(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  ready_.wait_for(lock, limit, [&] { return value_.has_value(); });
  return value_;
}

Link::Link(EventCallback callback, MessageBounds bounds)
    : io_(std::make_unique<Io>()), callback_(std::move(callback)), bounds_(bounds) {}

Link::~Link() = default;

std::expected<std::shared_ptr<Link>, std::string> Link::open(uint16_t port, const std::string& path,
                                                             EventCallback callback,
                                                             MessageBounds bounds) {
  std::shared_ptr<Link> link(new Link(std::move(callback), bounds));
  Io& io = *link->io_;
  // Always the loopback address: the port file names only a port.
  net::ip::tcp::endpoint endpoint(net::ip::address_v4::loopback(), port);
  beast::error_code result;
  auto& tcp = beast::get_lowest_layer(io.ws);
  // One deadline for the connect and the handshake together, not ten seconds for each.
  tcp.expires_after(kHandshakeLimit);
  tcp.async_connect(endpoint, [&](beast::error_code ec) {
    if (ec) {
      result = ec;
      return;
    }
    // No Origin header: the browser refuses a handshake that carries one.
    io.ws.async_handshake("127.0.0.1:" + std::to_string(port), path,
                          [&](beast::error_code ec2) { result = ec2; });
  });
  // Returns once both steps are over, which is why the handlers may capture locals by reference.
  // It leaves the context stopped; without the restart, the reader thread's run would return at
  // once.
  io.context.run();
  io.context.restart();
  if (result) return std::unexpected(result.message());
  // The deadline would otherwise carry over to the reads and writes of the open connection.
  tcp.expires_never();
  websocket::stream_base::timeout timeouts{};
  timeouts.handshake_timeout = kHandshakeLimit;
  timeouts.idle_timeout = websocket::stream_base::none();
  timeouts.keep_alive_pings = false;
  io.ws.set_option(timeouts);
  io.ws.read_message_max(link->bounds_.bytes);
  io.ws.text(true);

  // Started before the thread, because run returns as soon as the context has no work. The
  // thread's own pointer then keeps the link alive until run ends.
  link->read_next();
  std::thread([link] { link->io_->context.run(); }).detach();
  return link;
}

// Ids must be unique among the pending requests: a second slot under the same id replaces the
// first, which then gets no reply.
void Link::expect(uint64_t id, std::shared_ptr<ReplySlot> slot) {
  std::lock_guard lock(pending_mutex_);
  pending_[id] = std::move(slot);
}

void Link::forget(uint64_t id) {
  std::lock_guard lock(pending_mutex_);
  pending_.erase(id);
}

bool Link::post(std::string text) {
  std::lock_guard lock(queue_mutex_);
  if (closed_) return false;
  queue_.push_back(std::move(text));
  // A write chain already under way will pick the new text up. Starting a second would put two
  // writes on the stream at once, which Beast does not allow.
  if (!writing_) {
    writing_ = true;
    net::post(io_->context, [self = shared_from_this()] { self->write_next(); });
  }
  return true;
}

void Link::close() {
  {
    // Unsent text is dropped here, but waiting slots are not failed yet: that happens when the
    // closed socket makes the pending read fail and `ended` runs.
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
    queue_.clear();
  }
  // A weak reference: when the reader has already ended, nothing runs this,
  // and it must not keep the link alive.
  net::post(io_->context, [weak = weak_from_this()] {
    auto self = weak.lock();
    if (!self) return;
    beast::error_code ec;
    beast::get_lowest_layer(self->io_->ws)
        .socket()
        .shutdown(net::ip::tcp::socket::shutdown_both, ec);
    beast::get_lowest_layer(self->io_->ws).socket().close(ec);
  });
}

void Link::write_next() {
  {
    std::lock_guard lock(queue_mutex_);
    if (queue_.empty() || closed_) {
      writing_ = false;
      return;
    }
    // async_write does not copy its bytes, so they are kept in a member until it completes, while
    // `post` is free to change the queue.
    writing_text_ = std::move(queue_.front());
    queue_.pop_front();
  }
  io_->ws.async_write(net::buffer(writing_text_),
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) {
                          std::lock_guard lock(self->queue_mutex_);
                          self->closed_ = true;
                          self->writing_ = false;
                          self->queue_.clear();
                          return;
                        }
                        self->write_next();
                      });
}

void Link::read_next() {
  // The captured pointer keeps the link alive while a read is outstanding. The next read starts
  // only after this message is handled, so replies and events are passed on in order of arrival,
  // and a slow callback holds up reading.
  io_->ws.async_read(io_->buffer, [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec == websocket::error::message_too_big) return self->end_with(too_large(self->bounds_));
    if (ec) return self->ended(kClosed);
    if (self->io_->ws.got_text()) {
      if (!self->received(beast::buffers_to_string(self->io_->buffer.data())))
        return self->end_with(too_deep(self->bounds_));
    }
    // async_read appends to the buffer; what is left in it would be taken for the start of the
    // next message.
    self->io_->buffer.consume(self->io_->buffer.size());
    self->read_next();
  });
}

bool Link::received(const std::string& text) {
  // Counted before parsing, without recursing: a parsed value is copied and
  // freed recursively, and a message nested far enough would exhaust the
  // reader's stack.
  if (shell::nesting_depth(text, bounds_.depth) > bounds_.depth) return false;
  json message = json::parse(text, nullptr, false);
  // Text that is not a JSON object is skipped and the connection goes on; only excessive nesting
  // returns false and ends it.
  if (message.is_discarded() || !message.is_object()) return true;
  if (auto reply = as_reply(message)) {
    std::shared_ptr<ReplySlot> slot;
    {
      std::lock_guard lock(pending_mutex_);
      auto it = pending_.find(reply->first);
      if (it == pending_.end()) return true;  // its request gave up waiting
      slot = std::move(it->second);
      pending_.erase(it);
    }
    // Delivered outside the lock, so a callback can register its next request with `expect`.
    slot->deliver(std::move(reply->second));
    return true;
  }
  if (callback_) callback_(message);
  return true;
}

void Link::end_with(const std::string& reason) {
  beast::error_code ec;
  auto& socket = beast::get_lowest_layer(io_->ws).socket();
  socket.shutdown(net::ip::tcp::socket::shutdown_both, ec);
  socket.close(ec);
  ended(reason);
}

void Link::ended(const std::string& reason) {
  // Close the queue before emptying the pending map: a request registered
  // after this point finds the queue closed and fails at once.
  {
    std::lock_guard lock(queue_mutex_);
    closed_ = true;
    queue_.clear();
  }
  std::map<uint64_t, std::shared_ptr<ReplySlot>> waiting;
  {
    std::lock_guard lock(pending_mutex_);
    // Swapped out so that the slots are answered without holding the lock, and none of them can be
    // found again by `forget`.
    waiting.swap(pending_);
  }
  for (auto& [id, slot] : waiting) slot->deliver(std::unexpected(reason));
  // Sent last, after the waiting requests have been given their error.
  if (callback_) callback_(json{{"method", "closed"}});
}

}  // namespace browser
