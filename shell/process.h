// Starting outside programs: the one way this program starts a process.
//
// A child gets an explicit argument vector, the environment it is given,
// standard streams that are piped, the null device or a descriptor the
// caller holds, and nothing else of ours: every other descriptor is closed
// at exec, its signal dispositions are the defaults and its signal mask is
// empty. It leads a process group of its own (or a session), so that a time
// limit or a stop ends everything it started. `Child` signals only under the
// lock under which it reaps, so a signal never reaches a process id that
// has been handed to another process since.
//
// Uses: the git, GitHub and wrangler runners, the Claude Code queries and
// the self-update's unpacking (`run`); the headless Claude runs and the
// review browser (`spawn` and `Child`); the terminal panes (`spawn` on the
// terminal's slave side); the relaunch and the opener's editor (`launch`).
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/fd.h"

namespace shell::process {

using Clock = std::chrono::steady_clock;

// How one standard stream of the child is connected.
struct Stream {
  enum class Kind { null, pipe, given };
  Kind kind = Kind::null;
  int fd = -1;  // `given`: the caller's descriptor; the child gets a copy

  static Stream null() { return {}; }
  static Stream pipe() { return {Kind::pipe, -1}; }
  static Stream given(int fd) { return {Kind::given, fd}; }
};

// What to start.
struct Spec {
  // A path, or a bare name looked up on the PATH of `env`.
  std::string program;
  std::vector<std::string> args;    // without argv[0]
  std::optional<std::string> arg0;  // argv[0]; `program` when none
  // "KEY=value" entries; none: this process's environment.
  std::optional<std::vector<std::string>> env;
  // The working folder: the first of `dirs` that can be entered. When none
  // can, the start fails, unless `any_dir`: then the child stays in this
  // process's folder. Empty: this process's folder.
  std::vector<std::string> dirs;
  bool any_dir = false;
  Stream in, out, err;
  // The child leads a new session (and so its own group); with `terminal`,
  // its standard input becomes the session's controlling terminal.
  bool session = false;
  bool terminal = false;
};

// How a child ended.
struct Exit {
  std::optional<int> code;  // the exit code of a normal exit
  int signal = 0;           // the signal that ended it, or 0
};

// A started child, shared by whoever waits for it and whoever signals it.
// Dropped while it still runs, it kills the child's group and reaps it.
class Child {
 public:
  Child(pid_t pid, Fd pidfd);
  ~Child();
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // Sends a signal to the child alone, or to its whole process group,
  // unless it has been reaped. Answers 0 or the errno of kill(2): ESRCH
  // once the child is gone.
  int signal(int signal_number);
  int signal_group(int signal_number);
  // Whether the child has ended; reaps it if so. Never blocks.
  bool ended();
  // Blocks until the child has ended and is reaped.
  Exit wait();
  // Waits until `deadline`; true once the child has ended and is reaped.
  bool wait_until(Clock::time_point deadline);
  // Sends `signal_number` to the group, waits up to `grace` for the end,
  // then kills the group; reaps the child.
  Exit end(int signal_number, std::chrono::milliseconds grace);
  // Kills the group and reaps the child.
  Exit kill() { return end(SIGKILL, std::chrono::milliseconds(0)); }

  // A descriptor that polls readable once the child has ended (-1 where
  // the system has none).
  int exit_fd() const { return pidfd_.get(); }

 private:
  bool reap_now();  // with mutex_ held; true once the child is reaped

  const pid_t pid_;
  Fd pidfd_;
  std::mutex mutex_;
  bool reaped_ = false;
  Exit exit_;
};

// A started child with the parent's ends of its piped streams.
struct Started {
  std::shared_ptr<Child> child;
  Fd in, out, err;
};

// The error of a start whose program, argument, folder or environment
// entry holds a NUL character: nothing is started.
inline constexpr std::string_view kNulText = "an argument holds a NUL character";

// Starts `spec`; answers once the program runs. The error is the reason
// alone ("No such file or directory", "not found on the PATH", kNulText),
// for the caller's own sentence; everything made here is released by then.
std::expected<Started, std::string> spawn(const Spec& spec);

// Starts `spec` and lets it go: it leads a session of its own, is nobody's
// child here, and outlives this program. The error as for `spawn`.
std::expected<void, std::string> launch(const Spec& spec);

struct RunOptions {
  // Written to standard input, which is then closed; none: the null device.
  std::optional<std::string> input;
  std::chrono::milliseconds limit{20000};
  // Bytes kept of each output; the rest is read and dropped.
  size_t keep = static_cast<size_t>(-1);
  // After the program has ended, how long the drains may still read: a
  // descendant that left the group and holds a pipe must not hold the run.
  std::chrono::milliseconds drain_grace{1500};
};

// What a run gave.
struct Ran {
  std::string out;  // what was kept of standard output
  std::string err;  // and of standard error
  // How the program ended by itself within the limit; none when the limit
  // or a failed input ended it.
  std::optional<Exit> exit;
  bool input_written = true;  // all of `RunOptions::input` went in
};

// Runs `spec` to its end: the streams piped in `spec` are drained while it
// runs, the input is written meanwhile, and at the limit (or when the input
// cannot be written) its whole group is killed and it is reaped.
std::expected<Ran, std::string> run(Spec spec, const RunOptions& options);

}  // namespace shell::process
