#include "app/terminal/pty.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "app/terminal/master.h"
#include "app/terminal/terminal.h"
#include "shell/text.h"
#include "shell/utf8.h"

extern char** environ;

namespace pty {
namespace {

constexpr const char* kClosed = "the terminal is closed";

// A closed pane's shell normally ends at once on its hang-up signal. One
// that lost the signal (bash can, while it reads its start-up files) or a
// program that ignores it still holds the terminal after this time: the
// reader thread then lets go of the master, which hangs the terminal up for
// every process on it (their reads of it end).
constexpr auto kHangUpGrace = std::chrono::seconds(2);

struct Pane {
  std::shared_ptr<Master> terminal;  // the master and its writer
  std::shared_ptr<Child> child;      // the hang-up handle
};

struct Table {
  std::mutex mutex;
  std::map<uint32_t, Pane> panes;
};

// Never destroyed: detached reader threads may outlive static destruction.
Table& table() {
  static Table* t = new Table;
  return *t;
}

std::atomic<uint32_t> next_id{1};

std::optional<Pane> take(uint32_t id) {
  std::lock_guard lock(table().mutex);
  auto it = table().panes.find(id);
  if (it == table().panes.end()) return std::nullopt;
  Pane pane = std::move(it->second);
  table().panes.erase(it);
  return pane;
}

void send(const shell::Channel& channel, std::string text) {
  try {
    channel.send(shell::json(std::move(text)));
  } catch (...) {
    // A failed send is ignored: the pane goes on.
  }
}

// A pane's reader thread: forwards each read of the master as one message
// while the page has acknowledged enough of the output, writes queued input
// when the terminal has room, and at the end of the output takes the pane
// out of the table, reaps the shell and sends the end. A hang-up is read to
// its end even while the reads wait for the page.
void run_pane(uint32_t id, std::shared_ptr<Master> terminal, std::shared_ptr<Child> child,
              shell::Channel output) {
  std::array<char, kChunkBytes> buffer;
  for (;;) {
    std::optional<int> timeout = terminal->poll_timeout();
    if (!timeout) {
      terminal->release();  // closed, and the output goes on: hang the terminal up
      break;
    }
    short events = static_cast<short>((terminal->may_read() ? POLLIN : 0) |
                                      (terminal->has_queue() ? POLLOUT : 0));
    pollfd fds[2] = {
        {terminal->fd(), events, 0},
        {terminal->wake_fd(), POLLIN, 0},
    };
    if (::poll(fds, 2, *timeout) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents) terminal->drain_wake();
    if (fds[0].revents & POLLOUT) terminal->write_queue();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(terminal->fd(), buffer.data(), buffer.size());
      if (n > 0) {
        terminal->sent(static_cast<size_t>(n));
        send(output, shell::base64_encode(std::string_view(buffer.data(), static_cast<size_t>(n))));
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
      break;  // 0 or an error (EIO once the slave side is closed): the end
    }
    if (fds[0].revents & POLLNVAL) break;
  }
  {
    // Out of the table before the reap, so no close can signal the id after.
    std::lock_guard lock(table().mutex);
    auto it = table().panes.find(id);
    if (it != table().panes.end() && it->second.terminal == terminal) table().panes.erase(it);
  }
  child->wait();
  send(output, std::string(kExitMessage));
}

std::expected<void, std::string> start_detached(std::function<void()> body) {
  try {
    std::thread(std::move(body)).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(e.code().message());
  }
  return {};
}

using shell::valid_utf8;

// The value of `name` when it is set to non-empty valid text.
std::optional<std::string> text_value(const std::vector<std::string>& environment,
                                      std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      std::string value = entry.substr(name.size() + 1);
      if (value.empty() || !valid_utf8(value)) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

std::string login_shell(const Options& options) {
  if (auto shell = text_value(options.environment, "SHELL")) return *shell;
  for (const auto& candidate : options.fallback_shells) {
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return options.fallback_shells.empty() ? std::string("/bin/sh") : options.fallback_shells.back();
}

// Variables of agents that started the program, which must not leak into
// the user's shells.
bool agent_variable(std::string_view name) {
  return name == "AI_AGENT" || name == "CLAUDECODE" || name == "CLAUDE_PID" ||
         name.starts_with("CLAUDE_CODE_") || name.starts_with("CLAUDE_AGENT_SDK_");
}

std::vector<std::string> shell_environment(const std::vector<std::string>& base) {
  std::vector<std::string> out;
  out.reserve(base.size() + 3);
  for (const auto& entry : base) {
    std::string_view name = std::string_view(entry).substr(0, entry.find('='));
    if (name == "TERM" || name == "COLORTERM" || name == "TARNWICK_SYNC") continue;
    if (valid_utf8(name) && agent_variable(name)) continue;
    out.push_back(entry);
  }
  out.push_back("TERM=xterm-256color");
  out.push_back("COLORTERM=truecolor");
  out.push_back("TARNWICK_SYNC=1");
  return out;
}

uint16_t at_least_two(uint16_t cells) { return cells < 3 ? 2 : cells; }

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

}  // namespace

Options process_options() {
  Options options;
  for (char** entry = environ; entry && *entry; ++entry) options.environment.emplace_back(*entry);
  return options;
}

std::expected<uint32_t, std::string> open_pane(const OpenRequest& request, const Options& options) {
  {
    std::lock_guard lock(table().mutex);
    if (table().panes.size() >= kMaxPanes) return std::unexpected("too many terminals open");
  }
  std::optional<std::string> home = text_value(options.environment, "HOME");
  if (!request.cwd && !home) return std::unexpected("no folder to open the terminal in");

  SpawnSpec spec;
  spec.program = login_shell(options);
  spec.argv = {spec.program, "-l"};
  spec.environment = shell_environment(options.environment);
  spec.folder = request.cwd ? *request.cwd : *home;
  spec.home = home.value_or("");
  spec.cols = at_least_two(request.cols);
  spec.rows = at_least_two(request.rows);

  auto wake = shell::make_pipe(true);
  if (!wake) return std::unexpected(wake.error());
  auto spawned = spawn(spec);
  if (!spawned) return std::unexpected(spawned.error());

  auto terminal = std::make_shared<Master>(std::move(spawned->master), std::move(wake->first),
                                           std::move(wake->second));
  std::shared_ptr<Child> child = spawned->child;
  uint32_t id = next_id.fetch_add(1);
  {
    std::lock_guard lock(table().mutex);
    table().panes.emplace(id, Pane{terminal, child});
  }

  // The reader runs before anything is typed, so the echo of a long command
  // line is drained while it is written.
  auto body = [id, terminal, child, output = request.output] {
    run_pane(id, terminal, child, output);
  };
  auto started = options.start_thread ? options.start_thread(std::move(body))
                                      : start_detached(std::move(body));
  if (!started) {
    take(id);
    terminal.reset();  // the last reference: closing the master hangs the terminal up
    child->end(SIGHUP, std::chrono::milliseconds(500));
    return std::unexpected(started.error());
  }

  if (request.run && !blank(*request.run)) {
    auto typed = terminal->type_command_line(*request.run + "\r");
    if (!typed) {
      // The reader thread sees the end and reaps the shell.
      if (auto pane = take(id)) pane->child->signal(SIGHUP);
      return std::unexpected(typed.error());
    }
  }
  return id;
}

std::expected<void, std::string> write_pane(uint32_t id, std::string_view data) {
  std::lock_guard lock(table().mutex);
  auto it = table().panes.find(id);
  if (it == table().panes.end()) return std::unexpected(kClosed);
  return it->second.terminal->write(data);
}

std::expected<void, std::string> resize_pane(uint32_t id, uint16_t cols, uint16_t rows) {
  std::lock_guard lock(table().mutex);
  auto it = table().panes.find(id);
  if (it == table().panes.end()) return std::unexpected(kClosed);
  return set_size(it->second.terminal->fd(), at_least_two(cols), at_least_two(rows));
}

std::expected<void, std::string> acknowledge_pane(uint32_t id, size_t bytes) {
  std::lock_guard lock(table().mutex);
  auto it = table().panes.find(id);
  if (it == table().panes.end()) return std::unexpected(kClosed);
  it->second.terminal->acknowledge(bytes);
  return {};
}

namespace {
void hang_up(Pane& pane) {
  pane.child->signal(SIGHUP);
  pane.terminal->release_after(kHangUpGrace);
}
}  // namespace

void close_pane(uint32_t id) {
  if (auto pane = take(id)) hang_up(*pane);
}

void close_all() {
  std::map<uint32_t, Pane> panes;
  {
    std::lock_guard lock(table().mutex);
    panes.swap(table().panes);
  }
  for (auto& [id, pane] : panes) hang_up(pane);
}

size_t pane_count() {
  std::lock_guard lock(table().mutex);
  return table().panes.size();
}

shell::Result open(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(cwd, args.opt_text("cwd"));
  SHELL_TRY(cols, args.u16("cols"));
  SHELL_TRY(rows, args.u16("rows"));
  SHELL_TRY(run, args.opt_text("run"));
  SHELL_TRY(output, args.channel("onOutput"));
  auto id = open_pane(OpenRequest{std::move(cwd), cols, rows, std::move(run), std::move(output)},
                      process_options());
  if (!id) return std::unexpected(id.error());
  return shell::json(*id);
}

shell::Result write(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(id, args.u32("id"));
  SHELL_TRY(data, args.text("data"));
  auto written = write_pane(id, data);
  if (!written) return std::unexpected(written.error());
  return shell::json(nullptr);
}

shell::Result resize(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(id, args.u32("id"));
  SHELL_TRY(cols, args.u16("cols"));
  SHELL_TRY(rows, args.u16("rows"));
  auto resized = resize_pane(id, cols, rows);
  if (!resized) return std::unexpected(resized.error());
  return shell::json(nullptr);
}

shell::Result ack(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(id, args.u32("id"));
  SHELL_TRY(bytes, args.u32("bytes"));
  auto acknowledged = acknowledge_pane(id, bytes);
  if (!acknowledged) return std::unexpected(acknowledged.error());
  return shell::json(nullptr);
}

shell::Result close(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(id, args.u32("id"));
  close_pane(id);
  return shell::json(nullptr);
}

}  // namespace pty
