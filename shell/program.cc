#include "shell/program.h"

#include <stdlib.h>

#include "shell/utf8.h"

extern char** environ;

namespace shell::process {

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

void set_env(std::vector<std::string>& env, std::string_view key, std::string_view value) {
  std::string entry = std::string(key) + "=" + std::string(value);
  for (auto& e : env) {
    if (e.size() > key.size() && e.compare(0, key.size(), key) == 0 && e[key.size()] == '=') {
      e = std::move(entry);
      return;
    }
  }
  env.push_back(std::move(entry));
}

std::optional<std::string> env_text(const char* name) {
  const char* v = ::getenv(name);
  if (!v || !valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

Spec spec_of(const Command& command) {
  Spec spec;
  spec.program = command.program;
  spec.args = command.args;
  spec.env = command.env;
  if (!command.cwd.empty()) spec.dirs = {command.cwd};
  return spec;
}

std::optional<std::string> output_within(const Command& command, std::chrono::milliseconds limit) {
  Spec spec = spec_of(command);
  spec.out = Stream::pipe();
  RunOptions options;
  options.limit = limit;
  auto ran = run(std::move(spec), options);
  if (!ran || !ran->exit || !valid_utf8(ran->out)) return std::nullopt;
  return std::move(ran->out);
}

}  // namespace shell::process
