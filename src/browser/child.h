// A started outside program that the caller owns: polled for its end without
// blocking, killed, waited for. Also the short `kill` program runs used on
// processes that are not ours.
//
// Uses: the review browser's process (launch, the session's kill and close),
// and the profile lock's holder checks.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>
#include <vector>

namespace browser {

class Child {
 public:
  Child() = default;
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // True once the process has ended; reaps it. A failing check counts as
  // not ended.
  bool try_wait();
  // Sends SIGKILL unless the process has ended, then waits for it.
  void kill();
  // Blocks until the process has ended.
  void wait();

 private:
  pid_t pid_ = -1;
  bool ended_ = false;
};

// Starts `argv` (argv[0] an absolute path) with the null device on all three
// standard streams, the program's environment, and no other open descriptor.
// The error is the system's text.
std::expected<Child, std::string> spawn(const std::vector<std::string>& argv);

// Runs the system's `kill` program with `args` (standard error to the null
// device) and waits; true when it ran and exited with 0.
bool run_kill(const std::vector<std::string>& args);

}  // namespace browser
