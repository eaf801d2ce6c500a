// Headless Claude Code runs: `claude -p` with streamed JSON output, the prompt
// written once to its standard input, every line it prints forwarded to a
// channel until it ends, and a table of the runs that are alive so that a run
// can be stopped.
//
// Uses: the `claude_run` and `claude_stop` commands (the UI's field-settings
// task), and the program's exit, which ends every run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"
#include "shell/fd.h"

namespace studio::claude {

using json = nlohmann::json;

// The `request` argument of `claude_run`.
struct RunRequest {
  std::string prompt;
  std::optional<std::string> cwd;
  std::vector<std::string> allowed_tools;
  bool chrome = false;
  std::optional<std::string> resume;
  std::optional<std::string> permission_mode;
  std::optional<std::string> append_system_prompt;
  std::optional<std::string> mcp_config;
  std::optional<std::string> model;
};

// Decodes a request object (camelCase keys, all optional) or the same nine
// values as an array; the error is the argument error of `args`' command.
std::expected<RunRequest, std::string> decode_request(const json& value, const shell::Args& args);

// Claude's arguments for `request`, after checking every option.
std::expected<std::vector<std::string>, std::string> run_arguments(const RunRequest& request);

// "invalid <word>: <value>" unless `value` is non-empty, does not begin with
// `-` and holds no control character.
std::optional<std::string> plain(std::string_view value, std::string_view word);

// `value` in double quotes with quotes, backslashes and control characters
// escaped, as the error messages show it.
std::string quote(std::string_view value);

// A compact JSON line {"type": type, ...extra} with its keys in order.
std::string app_line(std::string_view type, const json& extra);

// Where and how runs start, so that tests can point them anywhere.
struct RunOptions {
  std::optional<std::string> claude;                              // the located executable
  std::optional<std::string> path;                                // PATH for the child
  std::expected<std::filesystem::path, std::string> data_folder;  // the app data folder
  std::vector<std::string> environment;                           // inherited environment
};

RunOptions process_run_options();

// The app data folder: $XDG_DATA_HOME/desktop.tarnwick, or
// ~/.local/share/desktop.tarnwick.
std::expected<std::filesystem::path, std::string> data_folder();

// The runs that are alive. Each run has one reader thread, which forwards
// its lines, reaps its child and reports the exit; the table joins every
// reader before it goes, so none outlives what it reports to. The program
// has one, which the functions below use; tests may make their own.
class RunTable {
 public:
  RunTable() = default;
  // Ends every run as `stop_all` does, without a grace.
  ~RunTable();
  RunTable(const RunTable&) = delete;
  RunTable& operator=(const RunTable&) = delete;

  // Starts a run whose lines go to `events`; answers its id once the reader
  // runs and the prompt is written. A failure after the start ends the
  // child's process group and reaps it before the error is answered.
  std::expected<uint32_t, std::string> start(const RunRequest& request, shell::Channel events,
                                             const RunOptions& options);
  // Sends SIGTERM to the run's process group.
  std::expected<void, std::string> stop(uint32_t id);
  // Ends every run: SIGTERM to each group, SIGKILL to those still alive
  // after `grace`; returns once every reader has been joined.
  void stop_all(std::chrono::milliseconds grace);
  // The number of runs alive.
  size_t live();

 private:
  struct Run;
  void read(uint32_t id, std::shared_ptr<Run> run, shell::Fd out, shell::Fd err,
            shell::Channel events);
  void join_finished();  // joins the readers that are done
  static void tell_stop(Run& run);

  std::mutex mutex_;
  std::condition_variable left_;  // notified when a run leaves
  uint32_t next_id_ = 1;
  std::map<uint32_t, std::shared_ptr<Run>> runs_;
  std::vector<std::shared_ptr<Run>> finished_;  // out of `runs_`, reader not yet joined
};

// The program's table: `RunTable::start`, `stop`, `stop_all` (called at the
// program's exit) and `live` of it.
std::expected<uint32_t, std::string> start_run(const RunRequest& request, shell::Channel events,
                                               const RunOptions& options);
std::expected<void, std::string> stop_run(uint32_t id);
void stop_all_runs(std::chrono::milliseconds grace = std::chrono::milliseconds(1500));
size_t live_runs();

// Command `claude_run` {request, onEvent} -> the run id.
shell::Result run_command(const shell::Args& args, const shell::CallContext& context);

// Command `claude_stop` {id} -> null.
shell::Result stop_command(const shell::Args& args, const shell::CallContext& context);

}  // namespace studio::claude
