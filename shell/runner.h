// Running an outside program to its end: an explicit argument vector, a
// fixed environment, no standard input (or one write), both outputs drained
// while it runs, and a time limit that ends its whole process group.
//
// Uses: the git and GitHub runs of app/history, the wrangler commands
// (`run_program` with their own environment and input), the tests of both;
// both take the project folder a page names through `checked_dir`.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace shell {

// The outcome of one program run.
struct Run {
  std::string out;              // its standard output, as kept by its drain, as UTF-8
  std::string err;              // its standard error, likewise
  std::optional<int32_t> code;  // the exit code of a normal exit within the limit
  bool done = false;            // the program ended by itself before the limit

  // Exited by itself with code 0.
  bool ok() const { return done && code == 0; }
  // Standard output then standard error, printable characters only, address
  // credentials removed, at most `limit` characters.
  std::string text(size_t limit) const;
};

// Where the commands run: the home folder and the PATH for children. The
// bridge's handlers fill it from the process; tests give their own.
struct Env {
  std::optional<std::string> home;  // HOME
  std::optional<std::string> path;  // the PATH children get, and where tools are found
};

// One program start.
struct Spawn {
  std::string program;  // full path
  std::vector<std::string> args;
  std::optional<std::string> dir;                        // working folder
  std::vector<std::pair<std::string, std::string>> set;  // variables to set
  std::vector<std::string> unset;                        // variables to remove
  std::optional<std::string> input;  // written to standard input, which is then closed
  std::chrono::milliseconds limit{20000};
  size_t keep_bytes = 200000;  // per output; the rest is read and dropped
  // Raw bytes instead of UTF-8 text in `Run::out` and `Run::err`.
  bool raw = false;
};

// The Studio folder below the home folder.
inline constexpr std::string_view kStudioFolder = "Tarnwick Studio";

// The canonical path of the project folder `folder` (<home>/Tarnwick
// Studio/<site>/astro), or the message that refuses it. Every command that
// runs a program in a site's project takes its folder through this check.
std::expected<std::string, std::string> checked_dir(std::string_view folder,
                                                    const std::optional<std::string>& home);

// Starts `spawn.program` (through shell/process) and waits for it, as
// described above. A program that cannot be started, or that does not take
// all of its input, answers the default `Run`.
Run run_program(const Spawn& spawn);

// The full path of the first executable file `name` in the directories of
// `path`, or none. `name` must be a bare program name.
std::optional<std::string> find_in(const std::optional<std::string>& path, std::string_view name);

// HOME and the search PATH of the tool lookup (shell/tool_lookup), as this
// process has them.
Env current_env();

}  // namespace shell
