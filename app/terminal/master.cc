/*
 * Passes typed input to a non-blocking terminal without making the caller wait: it is written
 * directly while nothing is queued, and otherwise joins the queue that the reader thread empties.
 * One mutex guards the queue, the hold and the output count, and a byte in the pipe ends the
 * reader's poll when it has to look at them again. The reader calls `poll_timeout` before
 * `has_queue` in each round, because only that call ends the hold of a long command line.
 */
#include "app/terminal/master.h"

#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace pty {

using shell::system_text;

namespace {
constexpr int kHoldPollMs = 10;
}  // namespace

Master::Master(Fd master, Fd wake_read, Fd wake_write)
    : master_(std::move(master)),
      wake_read_(std::move(wake_read)),
      wake_write_(std::move(wake_write)) {}

// Testing `more` against the limit first keeps the subtraction from wrapping below zero. With 3
// MiB waiting of the 8 MiB allowed, 5 MiB more fit and one byte beyond that does not.
bool Master::fits(size_t more) const {
  return more <= kMaxQueuedInput && queue_.size() - sent_ <= kMaxQueuedInput - more;
}

std::expected<void, std::string> Master::write(std::string_view data) {
  std::lock_guard lock(mutex_);
  // Refused before any of it is written: a write is typed whole or not at all.
  if (!fits(data.size())) return std::unexpected(std::string(kInputFullText));
  // While anything waits, new input goes behind it even if the terminal has room by now; a direct
  // write would overtake the queue.
  if (held_ || sent_ < queue_.size()) {
    queue_.append(data);
    return {};
  }
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(master_.get(), data.data() + done, data.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      return std::unexpected(system_text(n < 0 ? errno : EIO));
    }
  }
  if (done < data.size()) {
    queue_.assign(data.substr(done));
    sent_ = 0;
    wake();
  }
  return {};
}

std::expected<void, std::string> Master::type_command_line(std::string_view line) {
  if (line.size() <= kLineModeRoom) return write(line);
  std::lock_guard lock(mutex_);
  if (!fits(line.size())) return std::unexpected(std::string(kInputFullText));
  queue_.append(line);
  held_ = true;
  held_until_ = Clock::now() + kLineEditorWait;
  wake();
  return {};
}

void Master::release_after(Clock::duration grace) {
  std::lock_guard lock(mutex_);
  release_at_ = Clock::now() + grace;
  wake();
}

std::optional<int> Master::poll_timeout() {
  std::lock_guard lock(mutex_);
  auto now = Clock::now();
  if (held_) {
    termios mode{};
    // A terminal whose mode can't be read counts as being in line mode, so the hold then lasts
    // until its deadline.
    bool line_mode = ::tcgetattr(master_.get(), &mode) != 0 || (mode.c_lflag & ICANON);
    if (!line_mode || now >= held_until_) held_ = false;
  }
  int timeout = held_ ? kHoldPollMs : -1;
  if (!release_at_) return timeout;
  if (now >= *release_at_) return std::nullopt;
  int left =
      static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*release_at_ - now).count());
  // -1 stands for no time-out and must stay out of the minimum, where it would win over the grace
  // that is left.
  return timeout < 0 ? left : std::min(timeout, left);
}

bool Master::has_queue() {
  std::lock_guard lock(mutex_);
  return !held_ && sent_ < queue_.size();
}

void Master::write_queue() {
  std::lock_guard lock(mutex_);
  if (held_) return;
  while (sent_ < queue_.size()) {
    ssize_t n = ::write(master_.get(), queue_.data() + sent_, queue_.size() - sent_);
    if (n > 0) {
      sent_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;
    } else {
      sent_ = queue_.size();
    }
  }
  if (sent_ == queue_.size()) {
    queue_.clear();
    sent_ = 0;
  } else if (sent_ > queue_.size() / 2) {
    // Waiting until more than half is written keeps a large queue from being moved forward after
    // every small write.
    queue_.erase(0, sent_);
    sent_ = 0;
  }
}

void Master::acknowledge(size_t bytes) {
  std::lock_guard lock(mutex_);
  bool was_stopped = unacknowledged_ >= kAckWindow;
  unacknowledged_ -= std::min(bytes, unacknowledged_);
  if (was_stopped && unacknowledged_ < kAckWindow) wake();
}

void Master::sent(size_t bytes) {
  std::lock_guard lock(mutex_);
  unacknowledged_ += bytes;
}

bool Master::may_read() {
  std::lock_guard lock(mutex_);
  return unacknowledged_ < kAckWindow;
}

void Master::drain_wake() {
  char buffer[64];
  while (::read(wake_read_.get(), buffer, sizeof buffer) > 0) {
  }
}

void Master::release() {
  std::lock_guard lock(mutex_);
  master_.reset();
  queue_.clear();
  sent_ = 0;
}

void Master::wake() {
  char byte = 1;
  ssize_t ignored = ::write(wake_write_.get(), &byte, 1);  // a full pipe wakes anyway
  (void)ignored;
}

}  // namespace pty
