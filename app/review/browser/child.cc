#include "app/review/browser/child.h"

#include <unistd.h>

#include <cerrno>
#include <thread>

namespace browser {

namespace {

// Reads `err` to its end, handing on each line (a last one without its line
// feed too); a line longer than 64 KiB is handed on in pieces.
void read_lines(shell::Fd err, ErrorLines on_line) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(err.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      on_line(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
    }
    if (pending.size() > 65536) {
      on_line(pending);
      pending.clear();
    }
  }
  if (!pending.empty()) on_line(pending);
}

}  // namespace

std::expected<Child, std::string> spawn(const std::vector<std::string>& argv,
                                        ErrorLines on_error_line) {
  if (argv.empty()) return std::unexpected(shell::system_text(EINVAL));
  shell::process::Spec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  if (on_error_line) spec.err = shell::process::Stream::pipe();
  auto started = shell::process::spawn(spec);
  if (!started) return std::unexpected(started.error());
  if (on_error_line) {
    try {
      std::thread(read_lines, std::move(started->err), std::move(on_error_line)).detach();
    } catch (const std::system_error& e) {
      started->child->kill();
      return std::unexpected(e.code().message());
    }
  }
  return std::move(started->child);
}

}  // namespace browser
