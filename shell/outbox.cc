#include "shell/outbox.h"

#include <vector>

namespace shell {

void Outbox::push(uint64_t view, uint64_t generation, uint64_t channel, nlohmann::json message) {
  bool schedule = false;
  {
    std::lock_guard lock(mutex_);
    queue_.push_back({view, generation, channel, std::move(message)});
    if (!scheduled_) scheduled_ = schedule = true;
  }
  if (schedule) schedule_();
}

bool Outbox::drain(size_t max, const Generation& generation, const Flush& flush) {
  std::vector<Message> taken;
  bool more;
  {
    std::lock_guard lock(mutex_);
    size_t n = std::min(max, queue_.size());
    taken.reserve(n);
    for (size_t i = 0; i < n; ++i) {
      taken.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
    more = !queue_.empty();
    if (!more) scheduled_ = false;
  }
  // Consecutive messages of one view form one batch, so the order across
  // views is kept too.
  std::string batch;
  uint64_t batch_view = 0;
  auto send = [&] {
    if (!batch.empty()) {
      batch += ']';
      flush(batch_view, batch);
      batch.clear();
    }
  };
  for (Message& m : taken) {
    if (generation(m.view) != m.generation) continue;
    if (!batch.empty() && m.view != batch_view) send();
    batch += batch.empty() ? '[' : ',';
    batch_view = m.view;
    batch += '[' + std::to_string(m.channel) + ',' +
             m.body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + ']';
  }
  send();
  return more;
}

}  // namespace shell
