#include "shell/outbox.h"

#include <map>

namespace shell {

namespace {

std::string serialise(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

Outbox::Outbox(Schedule schedule) : Outbox(std::move(schedule), Limits{}) {}
Outbox::Outbox(Schedule schedule, Limits limits)
    : schedule_(std::move(schedule)), limits_(limits) {}

void Outbox::push(uint64_t view, uint64_t generation, uint64_t channel,
                  const nlohmann::json& message, bool may_wait) {
  enqueue({view, generation, channel, serialise(message), nullptr}, may_wait);
}

void Outbox::push(uint64_t view, uint64_t generation, uint64_t channel, const nlohmann::json& head,
                  Payload payload, bool may_wait) {
  enqueue({view, generation, channel, serialise(head), std::move(payload)}, may_wait);
}

bool Outbox::should_schedule() {
  if (scheduled_ || in_flight_ || queue_.empty()) return false;
  scheduled_ = true;
  return true;
}

void Outbox::enqueue(Message message, bool may_wait) {
  bool schedule;
  {
    std::unique_lock lock(mutex_);
    if (may_wait) room_.wait(lock, [this] { return closed_ || bytes_ <= limits_.queued_bytes; });
    bytes_ += message.body.size();
    if (message.payload && payloads_[message.payload.get()]++ == 0)
      bytes_ += message.payload->size();
    queue_.push_back(std::move(message));
    schedule = should_schedule();
  }
  if (schedule) schedule_();
}

bool Outbox::drain(const Generation& generation, const Flush& flush) {
  Batch batch;
  uint64_t token = 0;
  {
    std::lock_guard lock(mutex_);
    scheduled_ = false;
    if (in_flight_) return false;
    std::map<const std::string*, size_t> shared;
    size_t count = 0, size = 0, bodies = 0;
    auto take = [&] {
      Message& m = queue_.front();
      bytes_ -= m.body.size();
      if (m.payload && --payloads_[m.payload.get()] == 0) {
        payloads_.erase(m.payload.get());
        bytes_ -= m.payload->size();
      }
      queue_.pop_front();
    };
    const size_t before = bytes_;
    while (!queue_.empty() && count < limits_.batch_messages) {
      const Message& m = queue_.front();
      if (generation(m.view) != m.generation) {
        take();
        continue;
      }
      // Consecutive messages of one view form a batch, so the order across
      // views is kept too.
      if (count > 0 && m.view != batch.view) break;
      // A payload already in the batch adds nothing to it: such a message
      // only needs room for its own text.
      const bool new_payload = m.payload && !shared.contains(m.payload.get());
      const bool old_payload = m.payload && !new_payload;
      const size_t adds = m.body.size() + (new_payload ? m.payload->size() : 0);
      if (count > 0 && (old_payload ? bodies : size) + adds > limits_.batch_bytes) break;
      size += adds;
      bodies += m.body.size();
      batch.view = m.view;
      batch.messages += count == 0 ? '[' : ',';
      batch.messages += '[' + std::to_string(m.channel) + ',' + m.body;
      if (m.payload) {
        if (new_payload) {
          shared.emplace(m.payload.get(), shared.size());
          batch.payloads += batch.payloads.empty() ? '[' : ',';
          batch.payloads += *m.payload;
        }
        batch.messages += ',' + std::to_string(shared.at(m.payload.get()));
      }
      batch.messages += ']';
      ++count;
      take();
    }
    if (bytes_ < before) room_.notify_all();
    if (count == 0) return false;
    batch.messages += ']';
    if (!batch.payloads.empty()) batch.payloads += ']';
    token = in_flight_ = next_token_++;
    in_flight_view_ = batch.view;
  }
  flush(std::move(batch), [this, token] { finished(token); });
  return true;
}

void Outbox::finished(uint64_t token) {
  bool schedule;
  {
    std::lock_guard lock(mutex_);
    if (in_flight_ != token) return;
    in_flight_ = 0;
    schedule = should_schedule();
  }
  if (schedule) schedule_();
}

void Outbox::forget_view(uint64_t view) {
  uint64_t token;
  {
    std::lock_guard lock(mutex_);
    if (!in_flight_ || in_flight_view_ != view) return;
    token = in_flight_;
  }
  finished(token);
}

void Outbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  room_.notify_all();
}

size_t Outbox::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return bytes_;
}

}  // namespace shell
