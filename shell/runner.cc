#include "shell/runner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "shell/output.h"
#include "shell/process.h"
#include "shell/tool_lookup.h"

extern char** environ;

namespace shell {

namespace {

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

std::optional<std::string> canonical(const std::string& path) {
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool is_dir(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::expected<std::string, std::string> checked_dir(std::string_view folder,
                                                    const std::optional<std::string>& home) {
  if (folder.find('\0') != std::string_view::npos)
    return std::unexpected("The folder's path holds a NUL character.");
  auto dir = canonical(std::string(folder));
  if (!dir || !is_dir(*dir)) return std::unexpected("The project's folder isn't there.");
  if (!home || home->empty()) return std::unexpected("Studio's folder isn't there.");
  auto root = canonical(*home + "/" + std::string(kStudioFolder));
  if (!root) return std::unexpected("Studio's folder isn't there.");

  const std::string refusal = "That isn't a site's Astro project.";
  std::string prefix = *root == "/" ? "/" : *root + "/";
  if (dir->size() <= prefix.size() || dir->compare(0, prefix.size(), prefix) != 0)
    return std::unexpected(refusal);
  std::string_view rest = std::string_view(*dir).substr(prefix.size());
  size_t slash = rest.find('/');
  if (slash == std::string_view::npos || slash == 0) return std::unexpected(refusal);
  std::string_view last = rest.substr(slash + 1);
  if (last != "astro") return std::unexpected(refusal);
  return *dir;
}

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
  shell::process::Spec spec;
  spec.program = spawn.program;
  spec.args = spawn.args;
  spec.env = child_environment(spawn);
  if (spawn.dir) spec.dirs = {*spawn.dir};
  spec.out = spec.err = shell::process::Stream::pipe();
  shell::process::RunOptions options;
  options.input = spawn.input;
  options.limit = spawn.limit;
  options.keep = spawn.keep_bytes;
  auto ran = shell::process::run(std::move(spec), options);
  if (!ran || !ran->input_written) return Run{};

  Run run;
  if (spawn.raw) {
    run.out = std::move(ran->out);
    run.err = std::move(ran->err);
  } else {
    run.out = lossy_utf8(ran->out);
    run.err = lossy_utf8(ran->err);
  }
  if (ran->exit) {
    run.done = true;
    run.code = ran->exit->code;
  }
  return run;
}

Env current_env() {
  Env env;
  if (const char* home = std::getenv("HOME"); home && *home) env.home = home;
  const std::string& path = shell::tools::search_path();
  if (!path.empty()) env.path = path;
  return env;
}

}  // namespace shell
