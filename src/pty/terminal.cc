#include "src/pty/terminal.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <system_error>
#include <thread>

namespace pty {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

int UniqueFd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string system_text(int error_number) { return std::generic_category().message(error_number); }

void Child::hang_up() { signal(SIGHUP); }

void Child::signal(int signal_number) {
  std::lock_guard lock(mutex_);
  if (!reaped_) ::kill(pid_, signal_number);
}

bool Child::reap_now() {
  if (reaped_) return true;
  int status = 0;
  pid_t got;
  do {
    got = ::waitpid(pid_, &status, WNOHANG);
  } while (got < 0 && errno == EINTR);
  // ECHILD: someone else reaped it (or SIGCHLD is ignored); it is gone.
  if (got == pid_ || (got < 0 && errno == ECHILD)) reaped_ = true;
  return reaped_;
}

void Child::wait() {
  // Wait without reaping, so the process id stays taken until the reap
  // below, which happens under the lock that every signal takes.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  std::lock_guard lock(mutex_);
  reap_now();
}

void Child::end(std::chrono::milliseconds grace) {
  hang_up();
  auto deadline = std::chrono::steady_clock::now() + grace;
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (reap_now()) return;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  signal(SIGKILL);
  wait();
}

std::expected<std::pair<UniqueFd, UniqueFd>, std::string> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::unexpected("couldn't make a pipe: " + system_text(errno));
  }
  return std::pair{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

std::expected<void, std::string> set_size(int master_fd, uint16_t cols, uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master_fd, TIOCSWINSZ, &size) != 0) {
    return std::unexpected("couldn't resize the terminal: " + system_text(errno));
  }
  return {};
}

namespace {

std::string_view value_of(const std::vector<std::string>& environment, std::string_view name) {
  for (const auto& entry : environment) {
    if (entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
        entry[name.size()] == '=') {
      return std::string_view(entry).substr(name.size() + 1);
    }
  }
  return {};
}

bool is_executable_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The file to execute: `program` itself when it holds a slash, otherwise the
// first executable of that name on the PATH.
std::expected<std::string, std::string> resolve(const std::string& program,
                                                const std::vector<std::string>& environment) {
  if (program.empty()) return std::unexpected(std::string("couldn't start the shell: no program"));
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
  return std::unexpected("couldn't start " + program + ": not found on the PATH");
}

// Everything the child needs, made before the fork: between fork and exec
// the child of a threaded program may only make async-signal-safe calls.
struct ChildPlan {
  const char* file;
  char* const* argv;
  char* const* envp;
  const char* folder;
  const char* home;  // null when there is none
  int slave;
  int report;  // write end of the pipe that carries an exec failure
};

[[noreturn]] void fail_child(int report, int error_number) {
  ssize_t ignored = ::write(report, &error_number, sizeof error_number);
  (void)ignored;
  ::_exit(127);
}

[[noreturn]] void run_child(const ChildPlan& plan) {
  // Signal dispositions set to "ignore" and the signal mask survive exec:
  // the shell starts from the defaults, whatever the program set up. Every
  // signal is blocked since before the fork, so none that arrives meanwhile
  // meets the program's own dispositions.
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  sigemptyset(&defaults.sa_mask);
  for (int s = 1; s < NSIG; ++s) ::sigaction(s, &defaults, nullptr);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);

  if (::setsid() < 0) fail_child(plan.report, errno);
  if (::ioctl(plan.slave, TIOCSCTTY, 0) != 0) fail_child(plan.report, errno);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::dup2(plan.slave, fd) < 0) fail_child(plan.report, errno);
  }
  if (::chdir(plan.folder) != 0) {
    if (!plan.home || ::chdir(plan.home) != 0) {
      // Stay in the program's own folder.
    }
  }
  // No descriptor of the program but the terminal reaches the shell.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execve(plan.file, plan.argv, plan.envp);
  fail_child(plan.report, errno);
}

std::vector<char*> c_strings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<Spawned, std::string> spawn(const SpawnSpec& spec) {
  auto file = resolve(spec.program, spec.environment);
  if (!file) return std::unexpected(file.error());

  UniqueFd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return std::unexpected("couldn't open a pseudo-terminal: " + system_text(errno));
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return std::unexpected("couldn't open a pseudo-terminal: " + system_text(errno));
  }
  UniqueFd slave;
#ifdef TIOCGPTPEER
  slave.reset(::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
#endif
  if (!slave) {
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) == 0) {
      slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    if (!slave) return std::unexpected("couldn't open a pseudo-terminal: " + system_text(errno));
  }
  if (auto sized = set_size(master.get(), spec.cols, spec.rows); !sized) {
    return std::unexpected(sized.error());
  }

  int report_fds[2];
  if (::pipe2(report_fds, O_CLOEXEC) != 0) {
    return std::unexpected("couldn't start " + spec.program + ": " + system_text(errno));
  }
  UniqueFd report_read(report_fds[0]);
  UniqueFd report_write(report_fds[1]);

  std::vector<char*> argv = c_strings(spec.argv);
  std::vector<char*> envp = c_strings(spec.environment);
  ChildPlan plan{file->c_str(),
                 argv.data(),
                 envp.data(),
                 spec.folder.c_str(),
                 spec.home.empty() ? nullptr : spec.home.c_str(),
                 slave.get(),
                 report_write.get()};

  sigset_t all, saved;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = ::fork();
  if (pid == 0) run_child(plan);
  int fork_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0)
    return std::unexpected("couldn't start " + spec.program + ": " + system_text(fork_error));

  slave.reset();
  report_write.reset();
  // The report pipe closes at exec (it is close-on-exec): an empty read means
  // the program runs; otherwise it carries the errno of the failure.
  int child_error = 0;
  ssize_t got;
  do {
    got = ::read(report_read.get(), &child_error, sizeof child_error);
  } while (got < 0 && errno == EINTR);
  if (got > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected("couldn't start " + spec.program + ": " + system_text(child_error));
  }

  int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    int error_number = errno;
    auto child = std::make_shared<Child>(pid);
    master.reset();
    child->end(std::chrono::milliseconds(200));
    return std::unexpected("couldn't open a pseudo-terminal: " + system_text(error_number));
  }
  return Spawned{std::move(master), std::make_shared<Child>(pid)};
}

}  // namespace pty
