// The master side of a terminal pane with its writer: input is written
// without waiting, and what the terminal does not take at once waits in the
// pane's own queue, in order, for the reader thread to write when the
// terminal has room. It also keeps the reader's count of output the page
// has not acknowledged yet: past kAckWindow the reader stops reading, so
// the program that makes a flood waits in its terminal, until the page has
// drawn what it was sent.
//
// Uses: `pty::open_pane` types the command line through it, `write_pane`,
// `resize_pane` and `acknowledge_pane` reach the pane's terminal through it,
// and the pane's reader thread polls, reads and drains it, and lets go of it
// after a close.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/terminal/terminal.h"

namespace pty {

// A terminal in line mode keeps at most one line of input for the program
// (4095 bytes on Linux, 1024 on some systems) and drops what goes beyond it.
// A longer command line is held back until the shell's line editor has
// taken the terminal out of line mode, or until kLineEditorWait has passed.
inline constexpr size_t kLineModeRoom = 1000;
inline constexpr auto kLineEditorWait = std::chrono::seconds(10);

// How many bytes of input may wait in a pane's queue for the program to
// read them. A write that would queue more is refused whole (nothing of it
// is typed, and what waits already stays), with kInputFullText.
inline constexpr size_t kMaxQueuedInput = 8u << 20;
inline constexpr std::string_view kInputFullText =
    "the terminal isn't taking input: 8 MiB already wait for the program in it to read them, "
    "so this input was not typed";

// How many bytes of output may be on their way to the page, not yet
// acknowledged, before the reader stops reading.
inline constexpr size_t kAckWindow = 1u << 20;

class Master {
 public:
  using Clock = std::chrono::steady_clock;

  // `master` must be non-blocking; `wake_read` and `wake_write` are the two
  // ends of a non-blocking pipe that wakes the reader thread.
  Master(Fd master, Fd wake_read, Fd wake_write);

  int fd() const { return master_.get(); }
  int wake_fd() const { return wake_read_.get(); }

  // Any thread. Fails with the system's text when the terminal refuses the
  // write at once; what it has no room for is queued, up to kMaxQueuedInput.
  std::expected<void, std::string> write(std::string_view data);

  // Types the pane's command line: at once when it fits a line-mode line,
  // otherwise once the shell's line editor runs (see kLineModeRoom). Input
  // written meanwhile waits behind it.
  std::expected<void, std::string> type_command_line(std::string_view line);

  // Any thread: the page has drawn `bytes` more of the output. Wakes the
  // reader when that lets it read again.
  void acknowledge(size_t bytes);

  // After a close: the reader thread lets go of the master once `grace` has
  // passed without the end of the output.
  void release_after(Clock::duration grace);

  // The reader thread's side.
  //
  // The time-out of its next poll in ms (-1: none), or none when the master
  // is to be let go now. Ends the hold of the command line once the
  // terminal is out of line mode or the wait is over.
  std::optional<int> poll_timeout();
  // Whether queued input waits for room (poll for POLLOUT).
  bool has_queue();
  // Writes what the terminal takes of the queue. A failure drops the queue:
  // the pane is ending.
  void write_queue();
  void drain_wake();
  // Counts output the reader has sent; whether it may read more now.
  void sent(size_t bytes);
  bool may_read();
  // Closes the master, which hangs the terminal up for every process on it.
  void release();

 private:
  void wake();
  // With mutex_ held: whether `more` bytes fit the queue beside what waits.
  bool fits(size_t more) const;

  Fd master_;
  Fd wake_read_;
  Fd wake_write_;
  std::mutex mutex_;
  std::string queue_;
  size_t sent_ = 0;  // bytes at the front of queue_ already written
  bool held_ = false;
  Clock::time_point held_until_;
  std::optional<Clock::time_point> release_at_;
  size_t unacknowledged_ = 0;
};

}  // namespace pty
