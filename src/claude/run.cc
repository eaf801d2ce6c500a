/*
 * Runs a command-line child for each request, writes the prompt to its stdin and streams its
 * output to an event channel line by line. A request is decoded, turned into checked arguments and
 * spawned, and the run is entered in a process-wide table. Two detached threads then read stdout
 * and stderr while the calling thread writes the prompt. The stdout reader also finishes the run:
 * it waits for the exit, retires the run and sends `app.exit`. Stopping only sends signals,
 * guarded by each run's lock.
 */
#include "src/claude/run.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "src/claude/process.h"
#include "src/claude/tool_lookup.h"

namespace studio::claude {

namespace fs = std::filesystem;

namespace {

// One live run. `gone` is set, under `m`, once the run has left the table and
// its child is about to be reaped: from then on nothing may signal its pid.
struct Run {
  explicit Run(pid_t p) : pid(p) {}
  const pid_t pid;
  std::mutex m;
  std::condition_variable cv;
  bool gone = false;
  bool reaped = false;
};

// The table's lock and a run's lock are never held together: callers copy the shared_ptr out and
// release the table before they lock the run.
struct RunTable {
  std::mutex m;
  std::condition_variable cv;  // notified when a run leaves
  std::map<uint32_t, std::shared_ptr<Run>> runs;
};

RunTable& runs() {
  static RunTable table;
  return table;
}

std::atomic<uint32_t> next_run{1};

// Signals the run's process group unless its child is already being reaped.
// Answers errno, 0 on success, or -1 when the run has finished.
int signal_run(Run& run, int sig) {
  // Held across kill: retire() needs this lock to set `gone` before it reaps, so the pid can't
  // pass to another process between the check and the signal.
  std::lock_guard lock(run.m);
  if (run.gone) return -1;
  if (::kill(-run.pid, sig) == 0) return 0;
  // Only the exited leader is left, not yet reaped: the run is finishing.
  return errno == ESRCH ? -1 : errno;
}

void remove_run(uint32_t id) {
  auto& table = runs();
  {
    std::lock_guard lock(table.m);
    table.runs.erase(id);
  }
  table.cv.notify_all();
}

// Takes the run out of the table, then reaps its child.
std::optional<int> retire(uint32_t id, Run& run) {
  // The order matters: first no new caller can find the run, then callers already holding it are
  // refused by `gone`, and only then is the pid given up. An empty table can thus precede the last
  // reaping.
  remove_run(id);
  {
    std::lock_guard lock(run.m);
    run.gone = true;
  }
  std::optional<int> code = wait_exit_code(run.pid);
  {
    std::lock_guard lock(run.m);
    run.reaped = true;
  }
  run.cv.notify_all();
  return code;
}

bool blank(std::string_view line) { return trim(line).empty(); }

// Reads `fd` line by line, however long a line is, and hands each line without
// its line end to `emit`. Stops at the end, at a read error, or at the first
// line that is not valid UTF-8.
template <typename Emit>
void read_lines(int fd, Emit emit) {
  // Joins a line or a multi-byte character split between two reads before it is checked. Reads of
  // "ab" and "c\r\nd" emit "abc", then "d" at the end of input; a read error would drop the "d".
  std::string pending;
  char buf[8192];
  auto line_done = [&]() {
    if (!pending.empty() && pending.back() == '\r') pending.pop_back();
    if (!valid_utf8(pending)) return false;
    // The view points into `pending`, cleared next, so `emit` must copy what it keeps.
    emit(std::string_view(pending));
    pending.clear();
    return true;
  };
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;
    if (n == 0) break;
    const char* p = buf;
    const char* end = buf + n;
    while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
      pending.append(p, nl);
      if (!line_done()) return;
      p = nl + 1;
    }
    pending.append(p, end);
  }
  if (!pending.empty()) line_done();
}

// Writes all of `data`, with SIGPIPE held back so that a child that has closed
// its input makes the write fail instead of ending this program.
std::optional<std::string> write_all(int fd, std::string_view data) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  sigset_t pending;
  sigpending(&pending);
  // A SIGPIPE that was already waiting isn't from this write, so it is left pending.
  bool was_pending = sigismember(&pending, SIGPIPE);
  std::optional<std::string> error;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      if (err == EPIPE && !was_pending) {
        timespec zero{0, 0};
        // Takes the SIGPIPE this write raised. Left pending, it would be delivered when the mask
        // is restored and, by default, end the program.
        sigtimedwait(&pipe_set, nullptr, &zero);
      }
      error = std::strerror(err);
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return error;
}

// Code points of valid UTF-8 text.
template <typename Visit>
void each_code_point(std::string_view s, Visit visit) {
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length, and each later byte adds six bits: 0xC3 0xA9 gives (0x03 <<
    // 6) | 0x29 = 0xE9. The clamp below keeps a cut-off sequence from reading past the view.
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n = std::min(n, s.size() - i);
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    visit(cp, s.substr(i, n));
    i += n;
  }
}

bool control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string field_error(const shell::Args& args, std::string_view key, std::string_view type) {
  return args.error("request", "`" + std::string(key) + "` to be " + std::string(type));
}

bool hex_or_dash(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool model_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '.' || c == '_' || c == '-' || c == '[' || c == ']';
}

}  // namespace

std::string quote(std::string_view value) {
  std::string out = "\"";
  each_code_point(value, [&](char32_t cp, std::string_view bytes) {
    switch (cp) {
      case '"': out += "\\\""; return;
      case '\\': out += "\\\\"; return;
      case '\n': out += "\\n"; return;
      case '\r': out += "\\r"; return;
      case '\t': out += "\\t"; return;
      case 0: out += "\\0"; return;
    }
    if (control(cp)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(cp));
      out += buf;
    } else {
      out += bytes;
    }
  });
  return out + "\"";
}

// Returns nothing when the value is acceptable, and the error text otherwise. A leading dash is
// refused because the value could be read as an option: `-x` as a "tool" gives `invalid tool:
// "-x"`.
std::optional<std::string> plain(std::string_view value, std::string_view word) {
  bool ok = !value.empty() && value.front() != '-';
  each_code_point(value, [&](char32_t cp, std::string_view) { ok = ok && !control(cp); });
  if (ok) return std::nullopt;
  return "invalid " + std::string(word) + ": " + quote(value);
}

std::string app_line(std::string_view type, const json& extra) {
  json line = json::object();
  line["type"] = type;
  if (extra.is_object())
    for (auto it = extra.begin(); it != extra.end(); ++it) line[it.key()] = it.value();
  return line.dump();
}

// Takes fields by name or, in an array, by position in kFields, so that table's order is part of
// the format and must match the indexes below. Unknown names are ignored, and the first wrong
// field decides the error.
std::expected<RunRequest, std::string> decode_request(const json& value, const shell::Args& args) {
  static constexpr std::string_view kFields[] = {
      "prompt", "cwd", "allowedTools", "chrome", "resume",
      "permissionMode", "appendSystemPrompt", "mcpConfig", "model"};
  if (!value.is_object() && !value.is_array())
    return std::unexpected(args.error("request", "an object or an array of at most nine values"));
  if (value.is_array() && value.size() > std::size(kFields))
    return std::unexpected(args.error("request", "an object or an array of at most nine values"));

  auto field = [&](size_t index) -> const json* {
    if (value.is_array()) return index < value.size() ? &value[index] : nullptr;
    auto it = value.find(kFields[index]);
    return it == value.end() ? nullptr : &*it;
  };
  RunRequest request;
  std::optional<std::string> error;
  auto opt_text = [&](size_t index, std::optional<std::string>& out) {
    const json* v = field(index);
    // Null counts as missing here, but is an error for the prompt, the tools and `chrome`.
    if (!v || v->is_null()) return;
    if (!v->is_string()) {
      if (!error) error = field_error(args, kFields[index], "a string or null");
      return;
    }
    out = v->get<std::string>();
  };

  if (const json* v = field(0)) {
    if (v->is_string()) request.prompt = v->get<std::string>();
    else error = field_error(args, kFields[0], "a string");
  }
  opt_text(1, request.cwd);
  if (const json* v = field(2); v && !error) {
    bool ok = v->is_array();
    if (ok)
      for (const auto& tool : *v) ok = ok && tool.is_string();
    if (!ok) error = field_error(args, kFields[2], "a list of strings");
    else
      for (const auto& tool : *v) request.allowed_tools.push_back(tool.get<std::string>());
  }
  if (const json* v = field(3); v && !error) {
    if (v->is_boolean()) request.chrome = v->get<bool>();
    else error = field_error(args, kFields[3], "a boolean");
  }
  opt_text(4, request.resume);
  opt_text(5, request.permission_mode);
  opt_text(6, request.append_system_prompt);
  opt_text(7, request.mcp_config);
  opt_text(8, request.model);
  if (error) return std::unexpected(*error);
  return request;
}

std::expected<std::vector<std::string>, std::string> run_arguments(const RunRequest& r) {
  std::vector<std::string> a = {"-p", "--output-format", "stream-json", "--verbose",
                                "--include-partial-messages"};
  if (r.chrome) a.push_back("--chrome");
  if (r.resume) {
    const std::string& id = *r.resume;
    bool ok = !id.empty() && id.size() <= 64;
    for (char c : id) ok = ok && hex_or_dash(c);
    if (!ok) return std::unexpected("invalid session id: " + quote(id));
    a.insert(a.end(), {"--resume", id});
  }
  if (r.permission_mode) {
    const std::string& mode = *r.permission_mode;
    if (mode != "default" && mode != "dontAsk" && mode != "acceptEdits" && mode != "plan")
      return std::unexpected("permission mode not allowed: " + quote(mode));
    a.insert(a.end(), {"--permission-mode", mode});
  }
  if (r.model) {
    // plain() catches the empty value and the leading dash, which the character loop alone would
    // accept.
    if (auto e = plain(*r.model, "model")) return std::unexpected(*e);
    for (char c : *r.model)
      if (!model_char(c)) return std::unexpected("invalid model: " + quote(*r.model));
    a.insert(a.end(), {"--model", *r.model});
  }
  if (r.append_system_prompt) {
    // Free text, so plain() isn't used: line breaks and a leading dash pass, a blank value
    // doesn't.
    if (trim(*r.append_system_prompt).empty())
      return std::unexpected(std::string("the system prompt addition is empty"));
    a.insert(a.end(), {"--append-system-prompt", *r.append_system_prompt});
  }
  if (r.mcp_config) {
    if (auto e = plain(*r.mcp_config, "MCP config")) return std::unexpected(*e);
    a.insert(a.end(), {"--mcp-config", *r.mcp_config});
  }
  // One flag is followed by every tool as a separate argument; keep this open-ended list last.
  if (!r.allowed_tools.empty()) {
    a.push_back("--allowedTools");
    for (const auto& tool : r.allowed_tools) {
      if (auto e = plain(tool, "tool")) return std::unexpected(*e);
      a.push_back(tool);
    }
  }
  return a;
}

std::expected<fs::path, std::string> data_folder() {
  if (auto data = env_text("XDG_DATA_HOME"); data && fs::path(*data).is_absolute())
    return fs::path(*data) / "desktop.tarnwick";
  if (auto home = env_text("HOME"); home && !home->empty())
    return fs::path(*home) / ".local/share/desktop.tarnwick";
  return std::unexpected(std::string("can't find the app data folder: HOME is not set"));
}

// The data folder may hold an error, which start_run reports only when the request has no `cwd`.
RunOptions process_run_options() {
  return {locate(), spawn_path(), data_folder(), current_environment()};
}

// The checks come first, so a bad request creates no folder and no child. Returns once the prompt
// is written, and events may arrive before the caller has the id.
std::expected<uint32_t, std::string> start_run(const RunRequest& request, shell::Channel events,
                                               const RunOptions& options) {
  if (!options.claude) return std::unexpected(std::string("Claude Code isn't installed"));
  if (trim(request.prompt).empty()) return std::unexpected(std::string("the prompt is empty"));
  auto arguments = run_arguments(request);
  if (!arguments) return std::unexpected(arguments.error());

  fs::path folder;
  if (request.cwd) {
    folder = *request.cwd;
  } else {
    if (!options.data_folder) return std::unexpected(options.data_folder.error());
    folder = *options.data_folder / "claude";
  }
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("can't prepare " + folder.string() + ": " + ec.message());

  std::vector<std::string> env = options.environment;
  if (options.path) set_env(env, "PATH", *options.path);
  set_env(env, "TARNWICK_SYNC", "1");
  auto child = spawn(Command{*options.claude, std::move(*arguments), std::move(env), folder.string()},
                     {Stream::pipe, Stream::pipe, Stream::pipe});
  if (!child) return std::unexpected("couldn't start Claude Code: " + child.error());

  const uint32_t id = next_run.fetch_add(1);
  auto run = std::make_shared<Run>(child->pid);
  {
    // Entered before the readers start: a short run could otherwise retire first and then stay in
    // the table for good.
    std::lock_guard lock(runs().m);
    runs().runs[id] = run;
  }

  // Ends the child's group and reaps it, for a failure before reader B owns it.
  auto abandon = [&](int out_fd, const std::string& why) -> std::unexpected<std::string> {
    // Must come before retire(), which sets `gone`, barring further signals, and then waits for
    // the child's exit.
    signal_run(*run, SIGKILL);
    if (out_fd >= 0) ::close(out_fd);
    retire(id, *run);
    return std::unexpected(why);
  };

  // Each descriptor gets one closer: this thread `in`, the stdout reader `out`, the stderr reader
  // `err`. The failure paths close only what no thread has taken over, since a second close could
  // hit a reused number.
  int in = child->in, out = child->out, err = child->err;
  try {
    // Nothing orders this thread against the stdout reader, so `app.stderr` lines can arrive after
    // `app.exit`.
    std::thread([err, events] {
      read_lines(err, [&](std::string_view line) {
        if (!blank(line)) events.send(app_line("app.stderr", {{"text", std::string(line)}}));
      });
      ::close(err);
    }).detach();
  } catch (const std::system_error& e) {
    ::close(err);
    ::close(in);
    return abandon(out, std::string("couldn't read Claude Code's output: ") + e.what());
  }
  try {
    // The copied shared_ptr keeps the Run alive after it leaves the table. Reading ends when the
    // last holder of the pipe closes it, so a surviving grandchild can delay `app.exit`.
    std::thread([id, run, out, events] {
      read_lines(out, [&](std::string_view line) {
        if (!blank(line)) events.send(std::string(line));
      });
      ::close(out);
      // Wait for the exit without reaping, so that the pid stays ours until
      // the run has left the table.
      siginfo_t info;
      while (::waitid(P_PID, run->pid, &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
      }
      // Retiring first means that a receiver of `app.exit` no longer finds the run in the table.
      std::optional<int> code = retire(id, *run);
      events.send(app_line("app.exit", {{"code", code ? json(*code) : json(nullptr)}}));
    }).detach();
  } catch (const std::system_error& e) {
    ::close(in);
    return abandon(out, std::string("couldn't read Claude Code's output: ") + e.what());
  }

  // The readers already run, so a child that writes much before reading all its input doesn't
  // block on full output pipes. Closing `in` then marks the prompt's end.
  std::optional<std::string> write_error = write_all(in, request.prompt);
  ::close(in);
  if (write_error) {
    signal_run(*run, SIGKILL);
    std::unique_lock lock(run->m);
    // Waits for the stdout reader to reap the child; the predicate also covers a reap that came
    // earlier. `app.exit` is still sent, though the caller gets no id.
    run->cv.wait(lock, [&] { return run->reaped; });
    return std::unexpected("couldn't write the prompt: " + *write_error);
  }
  return id;
}

// Asks the run to end and returns at once; `app.exit` announces the end. An unknown id and a
// finished run get the same answer.
std::expected<void, std::string> stop_run(uint32_t id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(runs().m);
    auto it = runs().runs.find(id);
    if (it != runs().runs.end()) run = it->second;
  }
  int rc = run ? signal_run(*run, SIGTERM) : -1;
  if (rc < 0) return std::unexpected(std::string("that run has already finished"));
  if (rc > 0) return std::unexpected("couldn't stop the run (" + std::string(std::strerror(rc)) + ")");
  return {};
}

void stop_all_runs(std::chrono::milliseconds grace) {
  auto& table = runs();
  // Takes the table lock itself, so calling it with that lock held would deadlock.
  auto snapshot = [&] {
    std::vector<std::shared_ptr<Run>> all;
    std::lock_guard lock(table.m);
    for (auto& [id, run] : table.runs) all.push_back(run);
    return all;
  };
  for (auto& run : snapshot()) signal_run(*run, SIGTERM);
  {
    std::unique_lock lock(table.m);
    table.cv.wait_for(lock, grace, [&] { return table.runs.empty(); });
  }
  // A fresh copy skips runs that ended in time and includes ones started during the grace. Nothing
  // waits for these kills.
  for (auto& run : snapshot()) signal_run(*run, SIGKILL);
}

size_t live_runs() {
  std::lock_guard lock(runs().m);
  return runs().runs.size();
}

shell::Result run_command(const shell::Args& args, const shell::CallContext&) {
  const json& raw = args.raw();
  auto it = raw.is_object() ? raw.find("request") : raw.end();
  if (!raw.is_object() || it == raw.end())
    return std::unexpected(args.error("request", "an object or an array of at most nine values"));
  SHELL_TRY(request, decode_request(*it, args));
  SHELL_TRY(events, args.channel("onEvent"));
  auto id = start_run(request, events, process_run_options());
  if (!id) return std::unexpected(id.error());
  return *id;
}

shell::Result stop_command(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(id, args.u32("id"));
  auto stopped = stop_run(id);
  if (!stopped) return std::unexpected(stopped.error());
  return nullptr;
}

}  // namespace studio::claude
