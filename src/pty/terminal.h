// The pseudo-terminal facility under the terminal panes: opens a terminal
// pair of a given size and starts a program on its slave side as the leader
// of a new session, with its own argument vector, environment and folder.
//
// Uses: `pty::open_pane` starts each pane's login shell here; the pane keeps
// the master side (its reader thread reads it, commands write and resize it)
// and the `Child` (hung up by a close, reaped by the reader thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace pty {

// Owns one file descriptor; closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release();
  void reset(int fd = -1);
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// A started child process, shared by the thread that waits for it and the
// commands that hang it up. Signals go out under the same lock under which
// the child is reaped, so a hang-up never reaches a process id that has been
// handed to another process since.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Sends SIGHUP unless the child was reaped; a failure is ignored.
  void hang_up();
  void signal(int signal_number);
  // Blocks until the child has ended, then reaps it.
  void wait();
  // Hangs the child up, waits up to `grace` for its end, then kills and
  // reaps it.
  void end(std::chrono::milliseconds grace);

 private:
  bool reap_now();  // with mutex_ held; true once the child is gone

  const pid_t pid_;
  std::mutex mutex_;
  bool reaped_ = false;
};

// What to start on the slave side.
struct SpawnSpec {
  // An absolute or relative path, or a bare name looked up on the PATH of
  // `environment`.
  std::string program;
  std::vector<std::string> argv;         // argv[0] included
  std::vector<std::string> environment;  // NAME=value entries
  // The working folder; when it cannot be entered, `home`; when that fails
  // too, the program's own working folder.
  std::string folder;
  std::string home;
  uint16_t cols = 80;
  uint16_t rows = 24;
};

struct Spawned {
  UniqueFd master;  // non-blocking and close-on-exec
  std::shared_ptr<Child> child;
};

// Opens a terminal pair, starts `spec.program` on the slave side and lets go
// of the slave: only the child keeps it open, so reads of the master end
// once the child and its descendants have closed it. Every descriptor made
// here is close-on-exec; the child starts with default signal dispositions,
// an empty signal mask, and none of the parent's descriptors beyond its
// terminal. Fails with a short text that names what failed and the system's
// reason, having released everything.
std::expected<Spawned, std::string> spawn(const SpawnSpec& spec);

// Sets the terminal's size in cells (pixel sizes 0); the foreground job gets
// SIGWINCH.
std::expected<void, std::string> set_size(int master_fd, uint16_t cols, uint16_t rows);

// A pipe whose two ends are close-on-exec and non-blocking: [read, write].
std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe();

// The system's text for an errno value ("Input/output error").
std::string system_text(int error_number);

}  // namespace pty
