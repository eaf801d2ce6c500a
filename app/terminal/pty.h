// Terminal panes: each pane is the user's login shell in a pseudo-terminal,
// in a folder the page chooses, optionally with one command line typed into
// it at once. A reader thread per pane streams the output to the page
// through the pane's channel: each message is the Base64 text of one read
// (1 to 8192 bytes), and "__EXIT__" comes once and last, after the pane has
// left the table. The page acknowledges the bytes it has drawn (`pty_ack`);
// the reader stops reading while kAckWindow (master.h) of them are not, so a
// flood waits in its terminal rather than in the page.
//
// Uses: the `pty_open`, `pty_write`, `pty_resize`, `pty_ack` and `pty_close`
// commands of the terminal widget (quick commands: none of them waits); the main
// page's load hook and the exit hook call `close_all`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"

namespace pty {

inline constexpr size_t kMaxPanes = 8;
inline constexpr size_t kChunkBytes = 8192;
inline constexpr std::string_view kExitMessage = "__EXIT__";

// Where a pane's shell comes from. The commands take the program's own
// environment; tests hand over theirs.
struct Options {
  // NAME=value entries: the shell's environment is made from them, and HOME
  // and SHELL are read from them.
  std::vector<std::string> environment;
  // The login shell when SHELL is unset: the first of these that exists.
  std::vector<std::string> fallback_shells = {"/bin/zsh", "/bin/bash"};
  // Starts a pane's reader thread, detached; empty means a std::thread.
  // Answers the system's text when no thread can be started.
  std::function<std::expected<void, std::string>(std::function<void()>)> start_thread;
};

// The options of the commands: the program's environment as it is now.
Options process_options();

struct OpenRequest {
  std::optional<std::string> cwd;  // none: HOME
  uint16_t cols = 80;
  uint16_t rows = 24;
  std::optional<std::string> run;  // typed with a carriage return unless blank
  shell::Channel output;
};

// Opens a pane and answers its id (from 1, never reused).
std::expected<uint32_t, std::string> open_pane(const OpenRequest& request, const Options& options);
// Types `data` into the pane. Never waits: what the terminal does not take
// at once waits in the pane's own queue, in order; a write that would queue
// more than kMaxQueuedInput (master.h) is refused whole, with its text.
std::expected<void, std::string> write_pane(uint32_t id, std::string_view data);
std::expected<void, std::string> resize_pane(uint32_t id, uint16_t cols, uint16_t rows);
// The page has drawn `bytes` more of the pane's output.
std::expected<void, std::string> acknowledge_pane(uint32_t id, size_t bytes);
// Takes the pane out and hangs up its shell; an unknown id is ignored.
void close_pane(uint32_t id);
// Closes every pane.
void close_all();
// How many panes are open.
size_t pane_count();

// The commands, for the dispatcher's table.
shell::Result open(const shell::Args& args, const shell::CallContext& context);
shell::Result write(const shell::Args& args, const shell::CallContext& context);
shell::Result resize(const shell::Args& args, const shell::CallContext& context);
shell::Result ack(const shell::Args& args, const shell::CallContext& context);
shell::Result close(const shell::Args& args, const shell::CallContext& context);

}  // namespace pty
