// The program's side of a page call: the arguments a page sent, the channel
// objects it handed over, and the result a command answers.
//
// Uses: every native command decodes its arguments through `Args` and answers
// a `Result`; long-running commands stream back through a `Channel`.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

using json = nlohmann::json;

// A command's answer: its JSON value, or its English error message.
using Result = std::expected<json, std::string>;

// Answers a call that ends later (called once, from any thread).
using Answer = std::function<void(Result)>;

// Where a channel's messages go. The bridge's sink queues them for the page;
// tests use a sink that collects them.
class ChannelSink {
 public:
  virtual ~ChannelSink() = default;
  virtual void deliver(uint64_t channel_id, json message) = 0;
  // A message whose "payload" is `payload`, serialised JSON that other
  // messages share; by default it is put into the message.
  virtual void deliver_shared(uint64_t channel_id, json head,
                              std::shared_ptr<const std::string> payload) {
    head["payload"] = json::parse(*payload);
    deliver(channel_id, std::move(head));
  }
};

// A page's channel: native code may send from any thread; the messages reach
// the page's callback in the order they were sent. Copies share the channel.
class Channel {
 public:
  Channel() = default;
  Channel(std::shared_ptr<ChannelSink> sink, uint64_t id) : sink_(std::move(sink)), id_(id) {}

  void send(json message) const {
    if (sink_) sink_->deliver(id_, std::move(message));
  }
  // Sends `head` with its "payload" set to `payload` (serialised JSON) that
  // other messages share: one event for many listeners.
  void send(json head, std::shared_ptr<const std::string> payload) const {
    if (sink_) sink_->deliver_shared(id_, std::move(head), std::move(payload));
  }
  uint64_t id() const { return id_; }
  explicit operator bool() const { return sink_ != nullptr; }

 private:
  std::shared_ptr<ChannelSink> sink_;
  uint64_t id_ = 0;
};

// Who made the call.
struct CallContext {
  std::string window;    // label of the calling window ("main", "chat", ...)
  uint64_t view_id = 0;  // the calling web view
};

// The argument object of one call, decoded by key. Every getter answers the
// value or the argument error, which names the key and the command.
class Args {
 public:
  using ChannelFactory = std::function<Channel(uint64_t channel_id)>;

  Args(std::string command, json object, ChannelFactory channels = {})
      : command_(std::move(command)), object_(std::move(object)), channels_(std::move(channels)) {}

  std::expected<std::string, std::string> text(std::string_view key) const;
  std::expected<std::optional<std::string>, std::string> opt_text(std::string_view key) const;
  std::expected<bool, std::string> boolean(std::string_view key) const;
  std::expected<uint16_t, std::string> u16(std::string_view key) const;
  std::expected<uint32_t, std::string> u32(std::string_view key) const;
  std::expected<int64_t, std::string> i64(std::string_view key) const;
  std::expected<std::optional<int64_t>, std::string> opt_i64(std::string_view key) const;
  std::expected<Channel, std::string> channel(std::string_view key) const;
  // A record argument, for the command to decode field by field; null or
  // absent answers an empty optional.
  std::expected<std::optional<json>, std::string> opt_object(std::string_view key) const;
  std::expected<json, std::string> object(std::string_view key) const;

  // The argument error for `key`, in the one wording every command uses.
  std::string error(std::string_view key, std::string_view expected) const;

  const std::string& command() const { return command_; }
  const json& raw() const { return object_; }

 private:
  const json* find(std::string_view key) const;
  std::expected<uint64_t, std::string> unsigned_in(std::string_view key, uint64_t max,
                                                   std::string_view type) const;

  std::string command_;
  json object_;
  ChannelFactory channels_;
};

// The edge of a command whose work may throw (a program's output that does
// not parse, a library that throws): answers the work's result, or
// `fallback` when it throws, so that no exception crosses the bridge.
template <typename F>
Result guarded(F&& work, json fallback) {
  try {
    return work();
  } catch (...) {
    return fallback;
  }
}

}  // namespace shell

// Unwraps an expected value into `var`, or returns its error from the
// enclosing function.
#define SHELL_TRY(var, expr)                                         \
  auto var##_result_ = (expr);                                       \
  if (!var##_result_) return std::unexpected(var##_result_.error()); \
  auto var = std::move(*var##_result_)

// Returns the error of an expected without a value (std::expected<void, E>)
// from the enclosing function.
#define SHELL_CHECK(expr)                                      \
  if (auto shell_check_result_ = (expr); !shell_check_result_) \
  return std::unexpected(shell_check_result_.error())
