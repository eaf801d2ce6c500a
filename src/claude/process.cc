/*
 * Starts programs with chosen streams, environment and directory, and collects the output of short
 * ones within a time limit. Starting returns the pid and this side's pipe ends, which the caller
 * then has to close, and the pid has to be reaped. The timed run builds on that: it alternates
 * between checking for the exit and reading the pipe, then reads what is left. The child leads its
 * own process group, which the timed run relies on to kill it together with its helpers.
 */
#include "src/claude/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace studio::claude {

namespace {

using Clock = std::chrono::steady_clock;

// Resetting to -1 makes a second call do nothing, so clean-up can run over descriptors that were
// closed or not opened yet.
void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace


std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void set_env(std::vector<std::string>& env, std::string_view key, std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  for (auto& e : env) {
    // The "=" must follow the key directly, so setting PATH leaves an entry such as PATHS=x alone.
    // The first match is replaced in place.
    if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=') {
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

std::optional<std::string> env_text(const char* name) {
  const char* v = ::getenv(name);
  // A variable that is set but empty gives an empty string, not nullopt.
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

std::expected<Child, std::string> spawn(const Command& command, Stdio stdio) {
  Child child;
  int child_ends[3] = {-1, -1, -1};
  int* parent_ends[3] = {&child.in, &child.out, &child.err};
  Stream streams[3] = {stdio.in, stdio.out, stdio.err};

  // Takes the error as a value because the closes below may change errno before the text is made.
  auto fail = [&](int err) -> std::unexpected<std::string> {
    for (int i = 0; i < 3; ++i) {
      close_fd(child_ends[i]);
      close_fd(*parent_ends[i]);
    }
    return std::unexpected(std::string(std::strerror(err)));
  };

  for (int i = 0; i < 3; ++i) {
    if (streams[i] != Stream::pipe) continue;
    int fds[2];
    // With close-on-exec the child keeps just the copies made by dup2. Otherwise it would hold the
    // writing end of its own standard input and not see the end when this side closes it.
    if (::pipe2(fds, O_CLOEXEC) != 0) return fail(errno);
    // Standard input: the child reads fds[0]; the others: the child writes fds[1].
    child_ends[i] = i == 0 ? fds[0] : fds[1];
    *parent_ends[i] = i == 0 ? fds[1] : fds[0];
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int i = 0; i < 3; ++i) {
    if (streams[i] == Stream::pipe)
      posix_spawn_file_actions_adddup2(&actions, child_ends[i], i);
    else
      posix_spawn_file_actions_addopen(&actions, i, "/dev/null", i == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  if (!command.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, command.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 means a new group whose number is the child's pid, which is what lets a kill of -pid
  // reach it.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& a : command.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  char** env = environ;
  // No environment given means this program's own; an empty list means an empty environment.
  if (command.env) {
    for (const auto& e : *command.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    env = envp.data();
  }

  pid_t pid = -1;
  bool search = command.program.find('/') == std::string::npos;
  int rc = search ? posix_spawnp(&pid, command.program.c_str(), &actions, &attr, argv.data(), env)
                  : posix_spawn(&pid, command.program.c_str(), &actions, &attr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(rc);

  // While this side holds a writing end of the output pipes, a reader would not see their end
  // after the child exits.
  for (int i = 0; i < 3; ++i) close_fd(child_ends[i]);
  child.pid = pid;
  return child;
}

std::optional<int> wait_exit_code(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = ::waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  // A program ended by a signal has no exit code, so the answer is nullopt.
  if (r != pid || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

// The exit code is not looked at: a program that fails after printing still gives its output.
// Nullopt stands for a failed start, a timeout before the exit, a read error or output that is not
// UTF-8.
std::optional<std::string> output_within(const Command& command,
                                         std::chrono::milliseconds limit) {
  auto child = spawn(command, {Stream::null, Stream::pipe, Stream::null});
  if (!child) return std::nullopt;
  const auto deadline = Clock::now() + limit;
  int out = child->out;
  std::string output;
  bool read_failed = false;

  auto give_up = [&]() -> std::optional<std::string> {
    ::kill(-child->pid, SIGKILL);
    wait_exit_code(child->pid);
    close_fd(out);
    return std::nullopt;
  };
  // Reads what is available now; false on a read error.
  auto drain = [&](int wait_ms) {
    if (out < 0) {
      // The program may close its output and keep running; sleeping here stops the caller's loop
      // from spinning until it exits.
      if (wait_ms > 0) ::poll(nullptr, 0, wait_ms);
      return true;
    }
    pollfd p{out, POLLIN, 0};
    int n = ::poll(&p, 1, wait_ms);
    if (n < 0) return errno == EINTR;
    if (n == 0) return true;
    char buf[8192];
    ssize_t got = ::read(out, buf, sizeof buf);
    if (got > 0) {
      output.append(buf, static_cast<size_t>(got));
    } else if (got == 0) {
      close_fd(out);
    } else if (errno != EINTR && errno != EAGAIN) {
      return false;
    }
    return true;
  };

  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(child->pid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return give_up();
    if (r == child->pid) break;
    if (Clock::now() >= deadline) return give_up();
    // Reading while the program runs keeps it from blocking on a full pipe, and the 25 ms wait
    // sets how soon an exit or the deadline is noticed.
    if (!drain(25)) return give_up();
  }

  // The program has exited: everything it wrote is in the pipe. Read to the end,
  // without waiting on anything it may have left running with the pipe open.
  while (out >= 0 && !read_failed) {
    pollfd p{out, POLLIN, 0};
    int n = ::poll(&p, 1, 0);
    if (n < 0 && errno == EINTR) continue;
    // Nothing ready means the rest has been read, even if a leftover process holds the pipe open
    // and no end comes.
    if (n <= 0) break;
    if (!drain(0)) read_failed = true;
    // A leftover process that keeps writing could hold this loop; at the deadline the text read so
    // far is kept.
    if (Clock::now() >= deadline) break;
  }
  close_fd(out);
  if (read_failed || !valid_utf8(output)) return std::nullopt;
  return output;
}

}  // namespace studio::claude
