/*
 * Starts programs through one helper that gives them a clean signal state and no descriptors above
 * 2, then either hands the process to an owner or waits for it on the spot. The owner keeps a pid
 * and an ended flag; once the flag is set, polling, killing and waiting leave the pid alone,
 * because a reaped pid may be given to another process.
 */
#include "src/browser/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace browser {

namespace {

constexpr const char* kKillProgram = "/bin/kill";

// Starts argv with stdin/stdout/stderr each either the null device or
// inherited; every other descriptor is closed in the child.
std::expected<pid_t, std::string> start(const std::vector<std::string>& argv, bool null_in,
                                        bool null_out, bool null_err) {
  if (argv.empty()) return std::unexpected(std::string(strerror(EINVAL)));
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (null_in) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (null_out) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (null_err) posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // File actions run in the order they were added, so this follows the opens of 0 to 2 and leaves
  // them in place.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // A blocked or ignored signal stays so across exec; the empty mask and the defaults keep this
  // program's choices out of the child.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself, so errno is not read here.
  if (rc != 0) return std::unexpected(std::string(strerror(rc)));
  return pid;
}

}  // namespace

Child::Child(Child&& other) noexcept : pid_(other.pid_), ended_(other.ended_) {
  // The source becomes an ended child without a pid, so just one object reaps the process.
  other.pid_ = -1;
  other.ended_ = true;
}

Child& Child::operator=(Child&& other) noexcept {
  pid_ = other.pid_;
  ended_ = other.ended_;
  other.pid_ = -1;
  other.ended_ = true;
  return *this;
}

bool Child::try_wait() {
  if (ended_ || pid_ <= 0) return true;
  int status = 0;
  pid_t r = waitpid(pid_, &status, WNOHANG);
  // ECHILD means there is nothing left to wait for, so it counts as ended; an interrupted call
  // leaves the flag as it was.
  if (r == pid_ || (r < 0 && errno == ECHILD)) ended_ = true;
  return ended_;
}

void Child::kill() {
  if (try_wait()) return;
  ::kill(pid_, SIGKILL);
  wait();
}

void Child::wait() {
  if (ended_ || pid_ <= 0) return;
  int status = 0;
  while (true) {
    pid_t r = waitpid(pid_, &status, 0);
    if (r == pid_ || (r < 0 && errno != EINTR)) break;
  }
  ended_ = true;
}

std::expected<Child, std::string> spawn(const std::vector<std::string>& argv) {
  auto pid = start(argv, true, true, true);
  if (!pid) return std::unexpected(pid.error());
  return Child(*pid);
}

bool run_kill(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kKillProgram};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = start(argv, false, false, true);
  if (!pid) return false;
  int status = 0;
  while (true) {
    pid_t r = waitpid(*pid, &status, 0);
    if (r == *pid) break;
    if (r < 0 && errno != EINTR) return false;
  }
  // Death by a signal counts as failure, like a non-zero exit code.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace browser
