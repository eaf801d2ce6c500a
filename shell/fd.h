// File descriptors: the one holder that closes them, pipes, and the one
// `write_all`.
//
// Uses: the process module (a child's pipes, its input), the file facility's
// walks and writes, the terminal panes' master side and wake-up pipe, the
// headless Claude runs (their prompt).
#pragma once

#include <signal.h>

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace shell {

// A file descriptor, closed when it goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes the held descriptor and holds `fd` instead.
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A pipe, [read end, write end], both close-on-exec; with `nonblocking`,
// both non-blocking. The error is "couldn't make a pipe: <reason>".
std::expected<std::pair<Fd, Fd>, std::string> make_pipe(bool nonblocking = false);

// Writes all of `data` to `fd`, retrying after interruptions. A reader that
// has gone makes it fail with EPIPE and never raises SIGPIPE. On a
// non-blocking descriptor it waits for room, until `deadline` when one is
// given (then ETIMEDOUT). The error is the errno of the failure.
std::expected<void, int> write_all(
    int fd, std::string_view data,
    std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// The system's text for an errno value ("Input/output error").
std::string system_text(int error_number);

// Holds SIGPIPE back on this thread while it lives: a write to a pipe whose
// reader has gone fails with EPIPE instead of ending the program. A SIGPIPE
// raised meanwhile is taken before the old mask returns.
class SigpipeHeld {
 public:
  SigpipeHeld();
  ~SigpipeHeld();
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t old_;  // the thread's mask before
  bool was_pending_ = false;
};

}  // namespace shell
