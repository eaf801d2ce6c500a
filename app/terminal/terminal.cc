/*
 * Opens a pseudo-terminal pair, sizes it, hands the slave end to a new process as its three
 * standard streams, and returns the master end with the child. Each step needs the one before it,
 * and a failure returns early with the system's reason. The same resize call serves both the
 * initial size and later changes.
 */
#include "app/terminal/terminal.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

namespace pty {

using shell::system_text;

std::expected<void, std::string> set_size(int master_fd, uint16_t cols, uint16_t rows) {
  winsize size{};
  size.ws_col = cols;
  size.ws_row = rows;
  if (::ioctl(master_fd, TIOCSWINSZ, &size) != 0) {
    return std::unexpected("couldn't resize the terminal: " + system_text(errno));
  }
  return {};
}

std::expected<Spawned, std::string> spawn(const SpawnSpec& spec) {
  if (spec.program.empty())
    return std::unexpected(std::string("couldn't start the shell: no program"));
  Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  if (!master) return std::unexpected("couldn't open a pseudo-terminal: " + system_text(errno));
  // The slave can't be opened until it is unlocked, so this comes before both ways of opening it
  // below.
  if (::grantpt(master.get()) != 0 || ::unlockpt(master.get()) != 0) {
    return std::unexpected("couldn't open a pseudo-terminal: " + system_text(errno));
  }
  Fd slave;
#ifdef TIOCGPTPEER
  // Gets the slave straight from the master descriptor, with no path lookup. If the kernel refuses
  // the request, the slave stays empty and the open by name below takes over.
  slave.reset(::ioctl(master.get(), TIOCGPTPEER, O_RDWR | O_NOCTTY | O_CLOEXEC));
#endif
  if (!slave) {
    char name[128];
    if (::ptsname_r(master.get(), name, sizeof name) == 0) {
      slave.reset(::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    }
    if (!slave) return std::unexpected("couldn't open a pseudo-terminal: " + system_text(errno));
  }
  // Sized before the start, so the program's first size query already sees these cells rather than
  // 0 by 0.
  if (auto sized = set_size(master.get(), spec.cols, spec.rows); !sized) {
    return std::unexpected(sized.error());
  }

  shell::process::Spec start;
  start.program = spec.program;
  if (!spec.argv.empty()) {
    // The first entry is only the name the program sees: {"-sh", "-l"} gives arg0 "-sh" and args
    // {"-l"}. An empty argv leaves both unset.
    start.arg0 = spec.argv.front();
    start.args.assign(spec.argv.begin() + 1, spec.argv.end());
  }
  start.env = spec.environment;
  start.dirs = {spec.folder};
  if (!spec.home.empty()) start.dirs.push_back(spec.home);
  start.any_dir = true;
  start.in = start.out = start.err = shell::process::Stream::given(slave.get());
  start.session = true;
  start.terminal = true;
  auto started = shell::process::spawn(start);
  // Only the child keeps the slave open, so reads of the master end once
  // the child and its descendants have closed it.
  slave.reset();
  if (!started) return std::unexpected("couldn't start " + spec.program + ": " + started.error());

  // Existing flags are read first because F_SETFL replaces the whole set. The slave is a separate
  // open file, so the child's own reads still block.
  int flags = ::fcntl(master.get(), F_GETFL);
  if (flags < 0 || ::fcntl(master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
    // Saved now, since closing the master and ending the child can overwrite errno.
    int error_number = errno;
    master.reset();
    started->child->end(SIGHUP, std::chrono::milliseconds(200));
    return std::unexpected("couldn't open a pseudo-terminal: " + system_text(error_number));
  }
  return Spawned{std::move(master), std::move(started->child)};
}

}  // namespace pty
