#include "src/git/runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

#include "src/git/output.h"

extern char** environ;

namespace git {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// After the program ended (or was killed), how long the drains may still
// read before they stop: a grandchild that escaped the process group and
// holds a pipe must not hold the run.
constexpr auto kDrainGrace = 1500ms;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  void reset() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

bool make_pipe(Fd& read_end, Fd& write_end) {
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return false;
  read_end.fd = p[0];
  write_end.fd = p[1];
  return true;
}

// Shared by the two drains and the waiting thread.
struct DrainState {
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  Fd stop_read, stop_write;  // readable once the drains are told to stop
};

// Reads `fd` to its end (or until told to stop), keeping what fits.
void drain(int fd, size_t keep, std::string& kept, DrainState& state) {
  char buf[8192];
  auto take = [&](ssize_t n) {
    if (kept.size() <= keep - 1) kept.append(buf, static_cast<size_t>(n));
  };
  for (;;) {
    pollfd p[2] = {{fd, POLLIN, 0}, {state.stop_read.fd, POLLIN, 0}};
    int r = ::poll(p, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) {
        take(n);
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      break;  // end, or a read error
    }
    if (p[1].revents) {
      // Told to stop: take what is there now, a bounded amount, and go.
      for (int i = 0; i < 16; ++i) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        take(n);
      }
      break;
    }
  }
  std::lock_guard lock(state.mu);
  ++state.finished;
  state.cv.notify_all();
}

std::vector<std::string> child_environment(const Spawn& spawn) {
  auto replaced = [&](std::string_view entry) {
    auto eq = entry.find('=');
    std::string_view key = entry.substr(0, eq);
    for (auto& [k, v] : spawn.set)
      if (k == key) return true;
    for (auto& k : spawn.unset)
      if (k == key) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!replaced(*e)) env.emplace_back(*e);
  for (auto& [k, v] : spawn.set) env.push_back(k + "=" + v);
  return env;
}

void kill_group(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

void reap(pid_t pid, int* status) {
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
}

// Writes all of `data` to the non-blocking `fd` before `deadline`, without
// letting a closed pipe raise SIGPIPE.
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  sigset_t pipe_set, old;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  bool ok = true;
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n >= 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      pollfd p{fd, POLLOUT, 0};
      if (left.count() > 0 && ::poll(&p, 1, static_cast<int>(left.count())) >= 0 &&
          Clock::now() < deadline)
        continue;
    }
    if (errno == EPIPE) {
      timespec zero{0, 0};
      sigtimedwait(&pipe_set, nullptr, &zero);  // take the pending SIGPIPE
    }
    ok = false;
    break;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return ok;
}

}  // namespace

std::string Run::text(size_t limit) const {
  return cut_chars(strip_url_credentials(printable(out + err)), limit);
}

std::optional<std::string> find_in(const std::optional<std::string>& path, std::string_view name) {
  if (!path || name.empty() || name.find('/') != std::string_view::npos || name == "." ||
      name == "..")
    return std::nullopt;
  std::string_view rest = *path;
  while (true) {
    size_t colon = rest.find(':');
    std::string_view dir = rest.substr(0, colon);
    if (!dir.empty() && dir.front() == '/') {
      std::string candidate = std::string(dir) + "/" + std::string(name);
      struct stat st;
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(candidate.c_str(), X_OK) == 0)
        return candidate;
    }
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

Run run_program(const Spawn& spawn) {
  Run run;
  Fd in_read, in_write, out_read, out_write, err_read, err_write, null_in;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return run;
  if (spawn.input) {
    if (!make_pipe(in_read, in_write)) return run;
  } else {
    null_in.fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in.fd < 0) return run;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, spawn.input ? in_read.fd : null_in.fd, 0);
  posix_spawn_file_actions_adddup2(&actions, out_write.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_write.fd, 2);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (spawn.dir) posix_spawn_file_actions_addchdir_np(&actions, spawn.dir->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Its own process group, default signal handling and an empty signal mask.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK |
                                      POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> env = child_environment(spawn);
  std::vector<char*> argv, envp;
  argv.push_back(const_cast<char*>(spawn.program.c_str()));
  for (auto& a : spawn.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = posix_spawn(&pid, spawn.program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  in_read.reset();
  out_write.reset();
  err_write.reset();
  null_in.reset();
  if (rc != 0) return run;
  // The drains poll; a read never blocks once they are told to stop.
  ::fcntl(out_read.fd, F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.fd, F_SETFL, O_NONBLOCK);

  DrainState state;
  std::string out_bytes, err_bytes;
  std::thread out_thread, err_thread;
  auto stop_drains = [&] {
    if (state.stop_write.fd >= 0) {
      char c = 1;
      [[maybe_unused]] ssize_t n = ::write(state.stop_write.fd, &c, 1);
    }
  };
  try {
    if (!make_pipe(state.stop_read, state.stop_write))
      throw std::system_error(errno, std::generic_category(), "pipe");
    out_thread = std::thread(drain, out_read.fd, spawn.keep_bytes, std::ref(out_bytes),
                             std::ref(state));
    err_thread = std::thread(drain, err_read.fd, spawn.keep_bytes, std::ref(err_bytes),
                             std::ref(state));
  } catch (...) {
    kill_group(pid);
    int status;
    reap(pid, &status);
    stop_drains();
    if (out_thread.joinable()) out_thread.join();
    throw;
  }

  auto start = Clock::now();
  bool input_failed = false;
  if (spawn.input) {
    ::fcntl(in_write.fd, F_SETFL, O_NONBLOCK);
    input_failed = !write_all(in_write.fd, *spawn.input, start + spawn.limit);
    in_write.reset();
  }

  int status = 0;
  bool ended = false;
  while (!input_failed) {
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) break;  // the query failed: treat like the time limit
    if (r == pid) {
      ended = true;
      break;
    }
    if (Clock::now() - start >= spawn.limit) break;
    std::this_thread::sleep_for(spawn.poll);
  }
  if (!ended) {
    kill_group(pid);
    int ignored;
    reap(pid, &ignored);
  }

  // The drains end when every holder of the pipes is gone; a holder that
  // outlives the program (it left the process group, or the program ended
  // and left it running) gets a short grace, then the drains stop reading.
  {
    std::unique_lock lock(state.mu);
    if (!state.cv.wait_until(lock, Clock::now() + kDrainGrace,
                             [&] { return state.finished == 2; })) {
      lock.unlock();
      stop_drains();
    }
  }
  out_thread.join();
  err_thread.join();

  if (input_failed) return Run{};
  if (spawn.raw) {
    run.out = std::move(out_bytes);
    run.err = std::move(err_bytes);
  } else {
    run.out = lossy_utf8(out_bytes);
    run.err = lossy_utf8(err_bytes);
  }
  if (ended) {
    run.done = true;
    if (WIFEXITED(status)) run.code = WEXITSTATUS(status);
  }
  return run;
}

Run run(const Env& env, std::string_view tool, std::vector<std::string> args,
        const std::optional<std::string>& dir, std::chrono::seconds limit) {
  auto program = find_in(env.path, tool);
  if (!program) return Run{};
  Spawn spawn;
  spawn.program = *program;
  spawn.args = std::move(args);
  spawn.dir = dir;
  spawn.limit = limit;
  if (env.path) spawn.set.emplace_back("PATH", *env.path);
  spawn.set.emplace_back("GIT_TERMINAL_PROMPT", "0");
  spawn.set.emplace_back("GIT_EDITOR", "true");
  spawn.set.emplace_back("GIT_PAGER", "cat");
  spawn.set.emplace_back("GH_PROMPT_DISABLED", "1");
  spawn.set.emplace_back("GH_NO_UPDATE_NOTIFIER", "1");
  spawn.set.emplace_back("NO_COLOR", "1");
  spawn.set.emplace_back("LC_ALL", "C");
  // Git finds the repository of `dir` itself, never one above it, and no
  // variable of ours points it elsewhere.
  spawn.unset = {"GIT_DIR",         "GIT_WORK_TREE",       "GIT_INDEX_FILE",
                 "GIT_COMMON_DIR",  "GIT_OBJECT_DIRECTORY", "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                 "GIT_NAMESPACE",   "GIT_DISCOVERY_ACROSS_FILESYSTEM", "GIT_CEILING_DIRECTORIES"};
  if (dir) {
    std::string parent = *dir;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    auto slash = parent.rfind('/');
    parent = slash == 0 || slash == std::string::npos ? "/" : parent.substr(0, slash);
    spawn.set.emplace_back("GIT_CEILING_DIRECTORIES", parent);
  }
  return run_program(spawn);
}

}  // namespace git
