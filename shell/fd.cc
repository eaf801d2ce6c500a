/*
 * Holds descriptors, makes pipes and writes whole buffers to them. write_all puts a SigpipeHeld on
 * its stack before the first write, so every return path restores the thread's mask. Errors come
 * back as values: text from make_pipe, a bare errno from write_all.
 */
#include "shell/fd.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace shell {

void Fd::reset(int fd) {
  // A negative number means nothing is held, so there is nothing to close.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string system_text(int error_number) { return std::generic_category().message(error_number); }

std::expected<std::pair<Fd, Fd>, std::string> make_pipe(bool nonblocking) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | (nonblocking ? O_NONBLOCK : 0)) != 0)
    return std::unexpected("couldn't make a pipe: " + system_text(errno));
  return std::pair{Fd(fds[0]), Fd(fds[1])};
}

SigpipeHeld::SigpipeHeld() {
  sigset_t pipe_set;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_set, &old_);
  // Asked after blocking: a SIGPIPE already pending here predates this holder and must be left for
  // its owner.
  sigset_t pending;
  sigpending(&pending);
  was_pending_ = sigismember(&pending, SIGPIPE);
}

SigpipeHeld::~SigpipeHeld() {
  sigset_t pending;
  sigpending(&pending);
  if (!was_pending_ && sigismember(&pending, SIGPIPE)) {
    sigset_t pipe_set;
    sigemptyset(&pipe_set);
    sigaddset(&pipe_set, SIGPIPE);
    timespec zero{0, 0};
    // The zero timeout takes the signal without waiting. It must go before the old mask returns,
    // or it would be delivered then.
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  ::pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

std::expected<void, int> write_all(int fd, std::string_view data,
                                   std::optional<std::chrono::steady_clock::time_point> deadline) {
  using Clock = std::chrono::steady_clock;
  SigpipeHeld held;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(errno);
    int wait_ms = -1;
    if (deadline) {
      // Rounded up, so 0.3 ms left polls for 1 ms instead of spinning with 0.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return std::unexpected(ETIMEDOUT);
      wait_ms = static_cast<int>(left.count());
    }
    pollfd p{fd, POLLOUT, 0};
    // A poll that times out or is interrupted just goes round again; the next write or the
    // deadline check decides.
    if (::poll(&p, 1, wait_ms) < 0 && errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

}  // namespace shell
