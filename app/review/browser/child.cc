#include "app/review/browser/child.h"

#include <cerrno>

namespace browser {

std::expected<Child, std::string> spawn(const std::vector<std::string>& argv) {
  if (argv.empty()) return std::unexpected(shell::system_text(EINVAL));
  shell::process::Spec spec;
  spec.program = argv.front();
  spec.args.assign(argv.begin() + 1, argv.end());
  auto started = shell::process::spawn(spec);
  if (!started) return std::unexpected(started.error());
  return std::move(started->child);
}

}  // namespace browser
