// The pseudo-terminal facility under the terminal panes: opens a terminal
// pair of a given size and starts a program on its slave side as the leader
// of a new session, with its own argument vector, environment and folder.
//
// Only the terminal is made here; the start itself is shell/process's.
//
// Uses: `pty::open_pane` starts each pane's login shell here; the pane keeps
// the master side (its reader thread reads it, commands write and resize it)
// and the `Child` (hung up by a close, reaped by the reader thread).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/fd.h"
#include "shell/process.h"

namespace pty {

using shell::Fd;
// The shell on the slave side; a hang-up is its SIGHUP.
using Child = shell::process::Child;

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
  Fd master;  // non-blocking and close-on-exec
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

}  // namespace pty
