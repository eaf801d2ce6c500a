// A program to start as a command with its own environment (shell/process
// starts it), the helpers for that environment, and a runner that collects
// standard output within a time limit.
//
// Uses: the login-shell PATH query (shell/tool_lookup), the Claude status
// queries, headless Claude runs.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/process.h"

namespace shell::process {

// A program to start: what it is, its arguments (without argv[0]), its
// environment ("KEY=value" entries; none inherits the process's) and its
// working folder (empty keeps the process's).
struct Command {
  std::string program;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> env;
  std::string cwd;
};

// What shell/process starts for `command`, its streams null.
Spec spec_of(const Command& command);

// Runs `command` with standard input from the null device, standard output
// captured and standard error discarded. Output is drained while the program
// runs. Answers the whole standard output once the program has exited (its exit
// status is not looked at), or none when it cannot start, runs past `limit`
// (its whole process group is killed and it is reaped), the output cannot be
// read, or the output is not valid UTF-8.
std::optional<std::string> output_within(const Command& command, std::chrono::milliseconds limit);

// The process's environment as "KEY=value" entries.
std::vector<std::string> current_environment();

// Sets `key` to `value` in `env`, replacing an existing entry.
void set_env(std::vector<std::string>& env, std::string_view key, std::string_view value);

// The value of the process's variable `name` when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

}  // namespace shell::process
