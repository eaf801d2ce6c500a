#include "shell/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <thread>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

extern char** environ;

namespace shell::process {

namespace {

// --- the child's side -----------------------------------------------------

// Everything the child needs, made before the fork: between fork and exec
// the child of a threaded program may only make async-signal-safe calls.
struct Plan {
  const char* file;
  char* const* argv;
  char* const* envp;
  std::vector<const char*> dirs;
  bool any_dir;
  int streams[3];  // the child's ends; -1: the null device
  bool session;
  bool terminal;
  bool detach;
  int report;  // write end of the pipe that carries a failure's errno
};

[[noreturn]] void fail_child(int report, int error_number) {
  ssize_t ignored = ::write(report, &error_number, sizeof error_number);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(const Plan& plan) {
  if (plan.detach) {
    // The program runs in a grandchild, which init adopts at once.
    pid_t pid = ::fork();
    if (pid < 0) fail_child(plan.report, errno);
    if (pid > 0) ::_exit(0);
  }
  // Dispositions set to "ignore" and the signal mask survive exec: the
  // program starts from the defaults. Every signal is blocked since before
  // the fork, so none that arrives meanwhile meets this program's handlers.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &defaults, nullptr);

  if (plan.session || plan.detach) {
    if (::setsid() < 0) fail_child(plan.report, errno);
  } else if (::setpgid(0, 0) != 0) {
    fail_child(plan.report, errno);
  }

  // Each stream's source is first copied above 2, so that no source is
  // overwritten by an earlier stream's dup2.
  int sources[3];
  for (int i = 0; i < 3; ++i) {
    int source = plan.streams[i];
    if (source < 0) source = ::open("/dev/null", i == 0 ? O_RDONLY : O_WRONLY);
    if (source < 0) fail_child(plan.report, errno);
    sources[i] = ::fcntl(source, F_DUPFD_CLOEXEC, 3);
    if (sources[i] < 0) fail_child(plan.report, errno);
  }
  for (int i = 0; i < 3; ++i) {
    if (::dup2(sources[i], i) < 0) fail_child(plan.report, errno);
  }
  if (plan.terminal && ::ioctl(0, TIOCSCTTY, 0) != 0) fail_child(plan.report, errno);

  if (!plan.dirs.empty()) {
    int error_number = 0;
    bool entered = false;
    for (const char* dir : plan.dirs) {
      if (::chdir(dir) == 0) {
        entered = true;
        break;
      }
      if (error_number == 0) error_number = errno;
    }
    if (!entered && !plan.any_dir) fail_child(plan.report, error_number);
  }
  // No descriptor of this program but the three streams reaches the child.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Blocked signals survive exec too.
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(plan.file, plan.argv, plan.envp);
  fail_child(plan.report, errno);
}

[[maybe_unused]] int run_child_entry(void* plan) { run_child(*static_cast<const Plan*>(plan)); }

// Starts the child on `stack`, sharing this program's memory until its exec
// (CLONE_VM | CLONE_VFORK): the calling thread waits until then, the other
// threads run on. A fork would copy the page tables under the lock that every
// thread's page fault takes, which holds the main thread (and the window's
// drawing) for as long as the copy takes: tens of milliseconds on a virtual
// machine. The child has its own descriptors, folder and signal handlers, and
// writes nothing of ours but `stack`.
//
// Under ThreadSanitizer the child is forked instead: its runtime keeps each
// thread's call stack, clocks, descriptors and signal handlers in memory
// that a child sharing ours would rewrite with its own, so that every later
// report of this program would be garbled.
pid_t start_child(const Plan& plan, char* stack, size_t size) {
#if defined(__SANITIZE_THREAD__)
  (void)stack, (void)size;
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  return pid;
#else
  return ::clone(run_child_entry, stack + size, CLONE_VM | CLONE_VFORK | SIGCHLD,
                 const_cast<Plan*>(&plan));
#endif
}

// --- the parent's side ----------------------------------------------------

std::string_view value_of(char* const* environment, std::string_view name) {
  for (char* const* e = environment; e && *e; ++e) {
    std::string_view entry(*e);
    if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
      return entry.substr(name.size() + 1);
  }
  return {};
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute: `program` itself when it holds a slash, otherwise
// the first executable of that name on the PATH of `environment`.
std::expected<std::string, std::string> resolve(const std::string& program,
                                                char* const* environment) {
  if (program.empty()) return std::unexpected(std::string("no program"));
  if (program.find('/') != std::string::npos) return program;
  std::string_view path = value_of(environment, "PATH");
  if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    size_t colon = path.find(':');
    std::string_view dir = path.substr(0, colon);
    std::string candidate = std::string(dir.empty() ? "." : dir) + "/" + program;
    if (is_executable_file(candidate)) return candidate;
    if (colon == std::string_view::npos) break;
    path.remove_prefix(colon + 1);
  }
  return std::unexpected(std::string("not found on the PATH"));
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

Fd open_pidfd(pid_t pid) {
#ifdef SYS_pidfd_open
  return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
#else
  (void)pid;
  return Fd();
#endif
}

// Forks and execs; answers the child's pid (for `detach`, the pid of the
// go-between, already reaped) once the program runs.
// Whether a text that becomes a C string of the child holds a NUL, which
// would end it early: the child would get less than it was given.
bool holds_nul(const Spec& spec) {
  auto nul = [](std::string_view s) { return s.find('\0') != std::string_view::npos; };
  if (nul(spec.program) || (spec.arg0 && nul(*spec.arg0))) return true;
  for (const auto& list : {&spec.args, &spec.dirs})
    for (const auto& s : *list)
      if (nul(s)) return true;
  if (spec.env)
    for (const auto& s : *spec.env)
      if (nul(s)) return true;
  return false;
}

std::expected<pid_t, std::string> start(const Spec& spec, bool detach, Started& ends) {
  if (holds_nul(spec)) return std::unexpected(std::string(kNulText));
  std::vector<char*> envp;
  char* const* environment = environ;
  if (spec.env) {
    envp = c_strings(*spec.env);
    environment = envp.data();
  }
  auto file = resolve(spec.program, environment);
  if (!file) return std::unexpected(file.error());

  std::vector<std::string> argv_strings;
  argv_strings.reserve(spec.args.size() + 1);
  argv_strings.push_back(spec.arg0.value_or(spec.program));
  argv_strings.insert(argv_strings.end(), spec.args.begin(), spec.args.end());
  std::vector<char*> argv = c_strings(argv_strings);

  // The child's ends of the piped streams; the parent keeps the others.
  Fd child_ends[3];
  Fd* parent_ends[3] = {&ends.in, &ends.out, &ends.err};
  const Stream* streams[3] = {&spec.in, &spec.out, &spec.err};
  Plan plan{file->c_str(), argv.data(),  environment,   {},     spec.any_dir,
            {-1, -1, -1},  spec.session, spec.terminal, detach, -1};
  for (int i = 0; i < 3; ++i) {
    switch (streams[i]->kind) {
      case Stream::Kind::null:
        break;
      case Stream::Kind::given:
        if (streams[i]->fd < 0) return std::unexpected(system_text(EBADF));
        plan.streams[i] = streams[i]->fd;
        break;
      case Stream::Kind::pipe: {
        auto pipe = make_pipe();
        if (!pipe) return std::unexpected(pipe.error());
        // Standard input: the child reads; the other two: the child writes.
        child_ends[i] = std::move(i == 0 ? pipe->first : pipe->second);
        *parent_ends[i] = std::move(i == 0 ? pipe->second : pipe->first);
        plan.streams[i] = child_ends[i].get();
        break;
      }
    }
  }
  for (const auto& dir : spec.dirs) plan.dirs.push_back(dir.c_str());

  auto report = make_pipe();
  if (!report) return std::unexpected(report.error());
  plan.report = report->second.get();

  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  // The child's set-up needs a few frames: its stack is this frame's.
  alignas(64) char child_stack[64 * 1024];
  pid_t pid;
  if (detach) {
    // The go-between forks the program's process: it needs its own memory.
    pid = ::fork();
    if (pid == 0) run_child(plan);
  } else {
    pid = start_child(plan, child_stack, sizeof child_stack);
#if defined(__SANITIZE_ADDRESS__)
    // The child's frames marked their guard zones in the memory we share,
    // and its exec never cleared them: this frame's stack is ours again.
    __asan_unpoison_memory_region(child_stack, sizeof child_stack);
#endif
  }
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) return std::unexpected(system_text(fork_error));

  for (auto& end : child_ends) end.reset();
  report->second.reset();
  // The report pipe closes at exec (it is close-on-exec): an empty read
  // means the program runs; otherwise it carries the errno of the failure.
  auto failed = [&]() -> std::optional<int> {
    int child_error = 0;
    ssize_t got;
    do {
      got = ::read(report->first.get(), &child_error, sizeof child_error);
    } while (got < 0 && errno == EINTR);
    if (got > 0) return child_error;
    return std::nullopt;
  };
  if (detach) {
    // The go-between ends at once, after its fork.
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (auto error = failed()) return std::unexpected(system_text(*error));
    return pid;
  }
  if (auto error = failed()) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    for (auto* end : parent_ends) end->reset();
    return std::unexpected(system_text(*error));
  }
  return pid;
}

}  // namespace

// --- Child ------------------------------------------------------------------

Child::Child(pid_t pid, Fd pidfd) : pid_(pid), pidfd_(std::move(pidfd)) {}

Child::~Child() {
  bool running;
  {
    std::lock_guard lock(mutex_);
    running = !reap_now();
  }
  if (running) kill();
}

int Child::signal(int signal_number) {
  std::lock_guard lock(mutex_);
  if (reaped_) return ESRCH;
  return ::kill(pid_, signal_number) == 0 ? 0 : errno;
}

int Child::signal_group(int signal_number) {
  std::lock_guard lock(mutex_);
  if (reaped_) return ESRCH;
  return ::kill(-pid_, signal_number) == 0 ? 0 : errno;
}

bool Child::reap_now() {
  if (reaped_) return true;
  siginfo_t info{};
  int got;
  do {
    got = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // ECHILD: someone else reaped it (or SIGCHLD is ignored); it is gone.
    if (errno == ECHILD) reaped_ = true;
    return reaped_;
  }
  if (info.si_pid != pid_) return false;
  reaped_ = true;
  if (info.si_code == CLD_EXITED)
    exit_.code = info.si_status;
  else
    exit_.signal = info.si_status;
  return true;
}

bool Child::ended() {
  std::lock_guard lock(mutex_);
  return reap_now();
}

Exit Child::wait() {
  // Wait without reaping, so the process id stays taken until the reap
  // below, which happens under the lock that every signal takes.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  reap_now();
  return exit_;
}

bool Child::wait_until(Clock::time_point deadline) {
  for (;;) {
    if (ended()) return true;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    if (pidfd_) {
      pollfd p{pidfd_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
  }
}

Exit Child::end(int signal_number, std::chrono::milliseconds grace) {
  signal_group(signal_number);
  if (signal_number != SIGKILL && !wait_until(Clock::now() + grace)) signal_group(SIGKILL);
  return wait();
}

// --- starting ---------------------------------------------------------------

std::expected<Started, std::string> spawn(const Spec& spec) {
  Started started;
  auto pid = start(spec, false, started);
  if (!pid) return std::unexpected(pid.error());
  started.child = std::make_shared<Child>(*pid, open_pidfd(*pid));
  return started;
}

std::expected<void, std::string> launch(const Spec& spec) {
  Started unused;
  auto pid = start(spec, true, unused);
  if (!pid) return std::unexpected(pid.error());
  return {};
}

// --- running to the end -------------------------------------------------------

std::expected<Ran, std::string> run(Spec spec, const RunOptions& options) {
  spec.in = options.input ? Stream::pipe() : Stream::null();
  auto started = spawn(spec);
  if (!started) return std::unexpected(started.error());
  Child& child = *started->child;
  const auto deadline = Clock::now() + options.limit;

  Ran ran;
  Fd* outputs[2] = {&started->out, &started->err};
  std::string* kept[2] = {&ran.out, &ran.err};
  for (Fd* fd : outputs)
    if (*fd) ::fcntl(fd->get(), F_SETFL, O_NONBLOCK);
  std::string_view input = options.input ? std::string_view(*options.input) : std::string_view();
  if (started->in) {
    ::fcntl(started->in.get(), F_SETFL, O_NONBLOCK);
    if (input.empty()) started->in.reset();
  }

  SigpipeHeld held;
  bool ended = false;
  bool by_itself = false;
  Clock::time_point drain_until{};
  auto stop = [&](bool itself) {
    if (!itself) child.kill();
    if (!input.empty()) ran.input_written = false;
    started->in.reset();
    ended = true;
    by_itself = itself;
    drain_until = Clock::now() + options.drain_grace;
  };

  char buffer[65536];
  for (;;) {
    auto now = Clock::now();
    if (!ended && child.ended()) stop(true);
    if (ended && !*outputs[0] && !*outputs[1]) break;
    if (ended && now >= drain_until) break;
    if (!ended && now >= deadline) {
      stop(false);
      continue;
    }

    pollfd fds[4];
    int count = 0;
    int slot[2] = {-1, -1};
    for (int i = 0; i < 2; ++i) {
      if (!*outputs[i]) continue;
      slot[i] = count;
      fds[count++] = {outputs[i]->get(), POLLIN, 0};
    }
    int in_slot = -1;
    if (started->in) {
      in_slot = count;
      fds[count++] = {started->in.get(), POLLOUT, 0};
    }
    if (!ended && child.exit_fd() >= 0) fds[count++] = {child.exit_fd(), POLLIN, 0};
    auto until = ended ? drain_until : deadline;
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now);
    if (!ended && child.exit_fd() < 0) wait = std::min(wait, std::chrono::milliseconds(10));
    if (::poll(fds, static_cast<nfds_t>(count),
               static_cast<int>(std::max<int64_t>(wait.count(), 0))) < 0) {
      if (errno == EINTR) continue;
      stop(false);  // polling failed: end it as at the limit
      break;
    }

    for (int i = 0; i < 2; ++i) {
      if (slot[i] < 0 || !fds[slot[i]].revents) continue;
      ssize_t n = ::read(outputs[i]->get(), buffer, sizeof buffer);
      if (n > 0) {
        size_t room = options.keep - std::min(options.keep, kept[i]->size());
        kept[i]->append(buffer, std::min(room, static_cast<size_t>(n)));
      } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        outputs[i]->reset();  // the end, or a read error
      }
    }
    if (in_slot >= 0 && fds[in_slot].revents) {
      ssize_t n = ::write(started->in.get(), input.data(), input.size());
      if (n > 0) {
        input.remove_prefix(static_cast<size_t>(n));
        if (input.empty()) started->in.reset();
      } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
        stop(false);  // the program closed its input
      }
    }
  }
  if (by_itself) ran.exit = child.wait();
  return ran;
}

}  // namespace shell::process
