/*
 * Runs Claude Code as a child process and passes its output on, line by line, as events. A request
 * is decoded, checked and turned into arguments; start then spawns the child, gives it a reader
 * thread and writes the prompt to its standard input. The reader sends output until both pipes end
 * or it is told to stop, reaps the child and sends app.exit last. mutex_ guards the tables: a run
 * sits in runs_ until its reader moves it to finished_, where a later start or stop_all picks it
 * up to join the thread.
 */
#include "app/claude/run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <system_error>

#include "app/claude/locate.h"
#include "shell/program.h"
#include "shell/text.h"
#include "shell/tool_lookup.h"
#include "shell/utf8.h"

namespace studio::claude {

namespace fs = std::filesystem;
using shell::trim;
using shell::valid_utf8;
using shell::process::Command;
using shell::process::current_environment;
using shell::process::env_text;
using shell::process::set_env;
using shell::process::spec_of;
using shell::tools::spawn_path;

namespace {

// One output of a run, cut into lines however long a line is.
class Lines {
 public:
  explicit Lines(shell::Fd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }
  bool open() const { return bool(fd_); }

  // Reads what is there, handing each whole line without its line end to
  // `emit`. Stops at the end, at a read error, or at the first line that
  // is not valid UTF-8; answers whether the output is still open.
  template <typename Emit>
  bool read(Emit emit) {
    char buf[8192];
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      // The pipe is empty for now. This relies on start having made it non-blocking; otherwise the
      // loop would hang here while the other output and the stop pipe wait.
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (n <= 0) {
        // A last line without a line end is still handed on at the end of the output, but not
        // after a read error.
        if (n == 0 && !pending_.empty()) line_done(emit);
        fd_.reset();
        return false;
      }
      const char* p = buf;
      const char* end = buf + n;
      while (const char* nl = static_cast<const char*>(std::memchr(p, '\n', end - p))) {
        // A line may be spread over several reads: "ab" followed by "c\nd" emits "abc" and keeps
        // "d" for the next one.
        pending_.append(p, nl);
        if (!line_done(emit)) {
          fd_.reset();
          return false;
        }
        p = nl + 1;
      }
      pending_.append(p, end);
    }
  }

 private:
  template <typename Emit>
  bool line_done(Emit& emit) {
    if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
    // The check waits for the whole line because a character may be split between two reads. It
    // must come before emit, as app_line's dump throws on invalid UTF-8.
    if (!valid_utf8(pending_)) return false;
    emit(std::string_view(pending_));
    pending_.clear();
    return true;
  }

  shell::Fd fd_;
  std::string pending_;
};

bool blank(std::string_view line) { return trim(line).empty(); }

// Code points of valid UTF-8 text.
template <typename Visit>
void each_code_point(std::string_view s, Visit visit) {
  // The lead byte gives the length, and each further byte adds six bits: C3 A9 gives (3 << 6) |
  // 0x29 = 0xE9. The length is cut to what is left, so a broken end is not read past. The visitor
  // also gets the original bytes, which quote copies.
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    size_t n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    n = std::min(n, s.size() - i);
    char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    visit(cp, s.substr(i, n));
    i += n;
  }
}

// Covers the ASCII controls, DEL and the range 0x80 to 0x9F, which as code points are controls
// too.
bool control(char32_t cp) { return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F); }

std::string field_error(const shell::Args& args, std::string_view key, std::string_view type) {
  return args.error("request", "`" + std::string(key) + "` to be " + std::string(type));
}

bool hex_or_dash(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
}

bool model_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-' || c == '[' || c == ']';
}

}  // namespace

std::string quote(std::string_view value) {
  std::string out = "\"";
  each_code_point(value, [&](char32_t cp, std::string_view bytes) {
    switch (cp) {
      case '"':
        out += "\\\"";
        return;
      case '\\':
        out += "\\\\";
        return;
      case '\n':
        out += "\\n";
        return;
      case '\r':
        out += "\\r";
        return;
      case '\t':
        out += "\\t";
        return;
      case 0:
        out += "\\0";
        return;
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

// Answers nothing when the value is fine and the error message when it is not, so callers return
// on a filled result. A leading "-" is refused because the program could read the value as an
// option: "-x" as a tool gives invalid tool: "-x".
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

// Takes the request as an object by field name or as an array by position, so the order of kFields
// is part of the format. ["hi", null, [], true] is the prompt hi, no working folder, no tools and
// chrome on. Fields left out keep their defaults, and unknown object keys are ignored. Only types
// are checked here; what the values may be is up to start and run_arguments.
std::expected<RunRequest, std::string> decode_request(const json& value, const shell::Args& args) {
  static constexpr std::string_view kFields[] = {"prompt",
                                                 "cwd",
                                                 "allowedTools",
                                                 "chrome",
                                                 "resume",
                                                 "permissionMode",
                                                 "appendSystemPrompt",
                                                 "mcpConfig",
                                                 "model"};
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
  // Holds the first error found; later fields are checked against it so that they don't replace
  // it.
  std::optional<std::string> error;
  auto opt_text = [&](size_t index, std::optional<std::string>& out) {
    const json* v = field(index);
    if (!v || v->is_null()) return;
    if (!v->is_string()) {
      if (!error) error = field_error(args, kFields[index], "a string or null");
      return;
    }
    out = v->get<std::string>();
  };

  if (const json* v = field(0)) {
    if (v->is_string())
      request.prompt = v->get<std::string>();
    else
      error = field_error(args, kFields[0], "a string");
  }
  opt_text(1, request.cwd);
  // Unlike the optional texts, a null here or for chrome is a type error; the field has to be left
  // out instead.
  if (const json* v = field(2); v && !error) {
    bool ok = v->is_array();
    if (ok)
      for (const auto& tool : *v) ok = ok && tool.is_string();
    if (!ok)
      error = field_error(args, kFields[2], "a list of strings");
    else
      for (const auto& tool : *v) request.allowed_tools.push_back(tool.get<std::string>());
  }
  if (const json* v = field(3); v && !error) {
    if (v->is_boolean())
      request.chrome = v->get<bool>();
    else
      error = field_error(args, kFields[3], "a boolean");
  }
  opt_text(4, request.resume);
  opt_text(5, request.permission_mode);
  opt_text(6, request.append_system_prompt);
  opt_text(7, request.mcp_config);
  opt_text(8, request.model);
  if (error) return std::unexpected(*error);
  return request;
}

// The prompt is not among the arguments, since start writes it to the child's standard input. Each
// value is an argument of its own, and the first one that is refused ends the call.
std::expected<std::vector<std::string>, std::string> run_arguments(const RunRequest& r) {
  std::vector<std::string> a = {"-p", "--output-format", "stream-json", "--verbose",
                                "--include-partial-messages"};
  if (r.chrome) a.push_back("--chrome");
  if (r.resume) {
    const std::string& id = *r.resume;
    // The same form that kept.cc accepts for an id, 1 to 64 hexadecimal digits and dashes, so an
    // id answered by `claude_kept` passes here.
    bool ok = !id.empty() && id.size() <= 64;
    for (char c : id) ok = ok && hex_or_dash(c);
    if (!ok) return std::unexpected("invalid session id: " + quote(id));
    a.insert(a.end(), {"--resume", id});
  }
  if (r.permission_mode) {
    const std::string& mode = *r.permission_mode;
    // A fixed list, so that any other mode the program knows, such as bypassPermissions, can't be
    // asked for.
    if (mode != "default" && mode != "dontAsk" && mode != "acceptEdits" && mode != "plan")
      return std::unexpected("permission mode not allowed: " + quote(mode));
    a.insert(a.end(), {"--permission-mode", mode});
  }
  if (r.model) {
    // Both checks are needed: model_char allows "-" anywhere, and plain refuses it at the front.
    if (auto e = plain(*r.model, "model")) return std::unexpected(*e);
    for (char c : *r.model)
      if (!model_char(c)) return std::unexpected("invalid model: " + quote(*r.model));
    a.insert(a.end(), {"--model", *r.model});
  }
  if (r.append_system_prompt) {
    // This text may have several lines, so it does not go through plain, which refuses line
    // breaks.
    if (trim(*r.append_system_prompt).empty())
      return std::unexpected(std::string("the system prompt addition is empty"));
    a.insert(a.end(), {"--append-system-prompt", *r.append_system_prompt});
  }
  if (r.mcp_config) {
    if (auto e = plain(*r.mcp_config, "MCP config")) return std::unexpected(*e);
    a.insert(a.end(), {"--mcp-config", *r.mcp_config});
  }
  if (!r.allowed_tools.empty()) {
    // This option takes a list of values, so it stands last, where no other argument can be read
    // as a tool.
    a.push_back("--allowedTools");
    for (const auto& tool : r.allowed_tools) {
      if (auto e = plain(tool, "tool")) return std::unexpected(*e);
      a.push_back(tool);
    }
  }
  return a;
}

// A relative XDG_DATA_HOME is passed over in favour of HOME.
std::expected<fs::path, std::string> data_folder() {
  if (auto data = env_text("XDG_DATA_HOME"); data && fs::path(*data).is_absolute())
    return fs::path(*data) / "desktop.tarnwick";
  if (auto home = env_text("HOME"); home && !home->empty())
    return fs::path(*home) / ".local/share/desktop.tarnwick";
  return std::unexpected(std::string("can't find the app data folder: HOME is not set"));
}

// Gathers the surroundings anew at each call. A missing executable or data folder is no error yet:
// start reports it, and the data folder only matters when the request has no cwd.
RunOptions process_run_options() {
  return {locate(), spawn_path(), data_folder(), current_environment()};
}

// One run: its child, and its reader thread, which the table joins.
struct RunTable::Run {
  std::shared_ptr<shell::process::Child> child;
  shell::Fd stop_read, stop_write;  // readable once the reader is told to stop
  std::thread reader;
  std::atomic<bool> finished{false};  // the reader's last step is done
};

// The byte is not read by anyone, so stop_read stays readable and telling a run twice does no
// harm.
void RunTable::tell_stop(Run& run) {
  char byte = 1;
  ssize_t ignored = ::write(run.stop_write.get(), &byte, 1);  // a full pipe tells it too
  (void)ignored;
}

// With no grace the runs are killed at once. The readers must be joined before the table goes,
// because they use its members and a joinable std::thread ends the program when destroyed.
RunTable::~RunTable() { stop_all(std::chrono::milliseconds(0)); }

std::expected<uint32_t, std::string> RunTable::start(const RunRequest& request,
                                                     shell::Channel events,
                                                     const RunOptions& options) {
  // Ended readers are cleared up here, so their threads pile up only until the next start.
  join_finished();
  if (!options.claude) return std::unexpected(std::string("Claude Code isn't installed"));
  if (trim(request.prompt).empty()) return std::unexpected(std::string("the prompt is empty"));
  // The request is checked in full before the folder is made and the child started, so a refused
  // one leaves nothing behind.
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
  // Also creates a requested cwd that doesn't exist; a folder already there is no error.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("can't prepare " + folder.string() + ": " + ec.message());

  std::vector<std::string> env = options.environment;
  if (options.path) set_env(env, "PATH", *options.path);
  set_env(env, "TARNWICK_SYNC", "1");
  auto spec =
      spec_of(Command{*options.claude, std::move(*arguments), std::move(env), folder.string()});
  spec.in = spec.out = spec.err = shell::process::Stream::pipe();
  auto started = shell::process::spawn(spec);
  if (!started) return std::unexpected("couldn't start Claude Code: " + started.error());
  auto child = started->child;

  auto run = std::make_shared<Run>();
  run->child = child;
  auto stop = shell::make_pipe(true);
  if (!stop) {
    child->kill();
    return std::unexpected("couldn't read Claude Code's output: " + stop.error());
  }
  run->stop_read = std::move(stop->first);
  run->stop_write = std::move(stop->second);
  // Needed by Lines::read, which reads until nothing is left. The child's ends of the pipes have
  // flags of their own and are not changed.
  for (int fd : {started->out.get(), started->err.get()}) ::fcntl(fd, F_SETFL, O_NONBLOCK);

  uint32_t id;
  {
    // The lock is held from the thread's start until the run is in runs_. The reader needs it to
    // take the run out, so even a child that ends at once is entered before it is removed; the
    // other way round, its entry would stay for good.
    std::lock_guard lock(mutex_);
    id = next_id_++;
    try {
      run->reader = std::thread(&RunTable::read, this, id, run, std::move(started->out),
                                std::move(started->err), events);
    } catch (const std::system_error& e) {
      child->kill();
      return std::unexpected(std::string("couldn't read Claude Code's output: ") + e.what());
    }
    runs_[id] = run;
  }

  // The reader is already running at this point. Otherwise a long prompt could fill the input pipe
  // while the child waits for room in its output, and both would hang.
  auto written = shell::write_all(started->in.get(), request.prompt);
  // Closing the input tells the child that the prompt is complete.
  started->in.reset();
  if (!written) {
    // The reader takes what is there, takes the run out and reports the
    // exit; the answer waits until the run has left.
    child->kill();
    tell_stop(*run);
    std::unique_lock lock(mutex_);
    left_.wait(lock, [&] { return !runs_.contains(id); });
    return std::unexpected("couldn't write the prompt: " + shell::system_text(written.error()));
  }
  return id;
}

// Runs on the run's own thread and owns the read ends of both outputs. Its shared_ptr keeps the
// Run alive after it has left runs_.
void RunTable::read(uint32_t id, std::shared_ptr<Run> run, shell::Fd out, shell::Fd err,
                    shell::Channel events) {
  Lines lines[2] = {Lines(std::move(out)), Lines(std::move(err))};
  auto emit_out = [&](std::string_view line) {
    if (!blank(line)) events.send(std::string(line));
  };
  auto emit_err = [&](std::string_view line) {
    if (!blank(line)) events.send(app_line("app.stderr", {{"text", std::string(line)}}));
  };
  bool stopping = false;
  while (!stopping && (lines[0].open() || lines[1].open())) {
    pollfd fds[3] = {
        {lines[0].fd(), POLLIN, 0}, {lines[1].fd(), POLLIN, 0}, {run->stop_read.get(), POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Told to stop (the child has ended): what is in the pipes is taken,
    // a descendant that still holds one is not waited for.
    stopping = fds[2].revents != 0;
    // Any event counts, not just POLLIN: a pipe whose writers are gone may report only POLLHUP,
    // and read has to see that end.
    if (stopping || fds[0].revents) lines[0].read(emit_out);
    if (stopping || fds[1].revents) lines[1].read(emit_err);
  }
  // Both outputs may close before the child exits, so this can still wait. Without an exit code,
  // app.exit carries null.
  std::optional<int> code = run->child->wait().code;
  {
    std::lock_guard lock(mutex_);
    // Both lists change under one lock, so the run is never missing from both. This comes before
    // app.exit, so whoever gets that event finds the run no longer counted, and stop answers that
    // it has finished.
    runs_.erase(id);
    finished_.push_back(run);
  }
  left_.notify_all();
  events.send(app_line("app.exit", {{"code", code ? json(*code) : json(nullptr)}}));
  // Must stay last: join_finished takes it as the sign that a join will not have to wait for the
  // reader's work.
  run->finished = true;
}

void RunTable::join_finished() {
  std::vector<std::shared_ptr<Run>> done;
  {
    std::lock_guard lock(mutex_);
    std::erase_if(finished_, [&](const std::shared_ptr<Run>& run) {
      // The reader has listed the run but may still be sending app.exit. It stays for the next
      // call, so that start doesn't wait for it.
      if (!run->finished) return false;
      done.push_back(run);
      return true;
    });
  }
  // Joined outside the lock, so other calls on the table are not held up.
  for (auto& run : done) run->reader.join();
}

// Asks the whole process group to end and returns without waiting; the end itself is reported by
// the reader's app.exit. The run is copied out under the lock, so it stays alive while it is
// signalled even if the reader removes it meanwhile. An unknown id gets the same answer as a
// finished run.
std::expected<void, std::string> RunTable::stop(uint32_t id) {
  std::shared_ptr<Run> run;
  {
    std::lock_guard lock(mutex_);
    auto it = runs_.find(id);
    if (it != runs_.end()) run = it->second;
  }
  // ESRCH: only the exited leader is left, not yet reaped, or it is gone.
  int rc = run ? run->child->signal_group(SIGTERM) : ESRCH;
  if (rc == ESRCH) return std::unexpected(std::string("that run has already finished"));
  if (rc != 0) return std::unexpected("couldn't stop the run (" + shell::system_text(rc) + ")");
  return {};
}

// Must not be called from a reader thread, for instance while an event is being sent, since it
// would then join itself.
void RunTable::stop_all(std::chrono::milliseconds grace) {
  auto live = [&] {
    std::vector<std::shared_ptr<Run>> all;
    std::lock_guard lock(mutex_);
    for (auto& [id, run] : runs_) all.push_back(run);
    return all;
  };
  if (grace.count() > 0) {
    for (auto& run : live()) run->child->signal_group(SIGTERM);
    std::unique_lock lock(mutex_);
    // Waiting gives up the lock, which the readers need to take their runs out. It ends early once
    // runs_ is empty.
    left_.wait_for(lock, grace, [&] { return runs_.empty(); });
  }
  // Whatever is left is killed; once each child is reaped its reader is
  // told to stop, so no descendant that holds a pipe keeps it, and every
  // reader is joined before this returns.
  std::vector<std::shared_ptr<Run>> all = live();
  for (auto& run : all) run->child->signal_group(SIGKILL);
  {
    std::lock_guard lock(mutex_);
    all.insert(all.end(), finished_.begin(), finished_.end());
    finished_.clear();
  }
  for (auto& run : all) {
    run->child->wait();
    tell_stop(*run);
  }
  for (auto& run : all) run->reader.join();
  std::lock_guard lock(mutex_);
  finished_.clear();
}

size_t RunTable::live() {
  std::lock_guard lock(mutex_);
  return runs_.size();
}

namespace {
RunTable& runs() {
  // Made at first use; its destructor, at program exit, kills whatever is still running.
  static RunTable table;
  return table;
}
}  // namespace

std::expected<uint32_t, std::string> start_run(const RunRequest& request, shell::Channel events,
                                               const RunOptions& options) {
  return runs().start(request, std::move(events), options);
}

std::expected<void, std::string> stop_run(uint32_t id) { return runs().stop(id); }

void stop_all_runs(std::chrono::milliseconds grace) { runs().stop_all(grace); }

size_t live_runs() { return runs().live(); }

shell::Result run_command(const shell::Args& args, const shell::CallContext&) {
  const json& raw = args.raw();
  auto it = raw.is_object() ? raw.find("request") : raw.end();
  if (!raw.is_object() || it == raw.end())
    return std::unexpected(args.error("request", "an object or an array of at most nine values"));
  SHELL_TRY(request, decode_request(*it, args));
  SHELL_TRY(events, args.channel("onEvent"));
  // The reader starts before the id is answered, so the first events can arrive ahead of it.
  auto id = start_run(request, events, process_run_options());
  if (!id) return std::unexpected(id.error());
  return *id;
}

shell::Result stop_command(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(id, args.u32("id"));
  auto stopped = stop_run(id);
  if (!stopped) return std::unexpected(stopped.error());
  // Null means that the signal was sent, not that the run has ended.
  return nullptr;
}

}  // namespace studio::claude
