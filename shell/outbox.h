// The queue of messages from native code to pages: channel messages and
// events, sent from any thread, delivered in order and batched per main-loop
// turn so that a flood does not stall the UI.
//
// Uses: the bridge's channel sink pushes here; the shell drains it on the
// main thread into one script evaluation per web view and batch.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace shell {

class Outbox {
 public:
  // Asks for one `drain` on the main thread; called when the queue stops
  // being empty.
  using Schedule = std::function<void()>;
  // Delivers one batch to a web view: a JSON array of [channel, message].
  using Flush = std::function<void(uint64_t view, const std::string& batch)>;
  // The page generation a web view shows now; messages of an older page are
  // dropped.
  using Generation = std::function<uint64_t(uint64_t view)>;

  explicit Outbox(Schedule schedule) : schedule_(std::move(schedule)) {}

  void push(uint64_t view, uint64_t generation, uint64_t channel, nlohmann::json message);

  // Delivers at most `max` messages; answers true when more are waiting (the
  // caller drains again on the next turn).
  bool drain(size_t max, const Generation& generation, const Flush& flush);

 private:
  struct Message {
    uint64_t view, generation, channel;
    nlohmann::json body;
  };
  Schedule schedule_;
  std::mutex mutex_;
  std::deque<Message> queue_;
  bool scheduled_ = false;
};

}  // namespace shell
