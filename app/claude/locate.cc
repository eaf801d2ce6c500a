/*
 * Finds the claude executable, runs it for short questions, and answers where a named tool lies.
 * locate reads the real search path and HOME and leaves the search to locate_on, which takes both
 * as parameters so that it can be tried with other folders.
 */
#include "app/claude/locate.h"

#include "shell/program.h"
#include "shell/tool_lookup.h"
#include "shell/utf8.h"

namespace studio::claude {

using namespace std::chrono_literals;
using shell::process::env_text;

std::optional<std::string> locate_on(const std::optional<std::string>& path,
                                     const std::optional<std::string>& home) {
  std::vector<std::string> folders = shell::tools::path_folders(path);
  if (home) {
    folders.push_back(*home + "/.local/bin");
    folders.push_back(*home + "/.claude/local");
  }
  // The fixed folders come last, so a claude on the search path or under the home folder wins over
  // them.
  for (const char* fixed : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"})
    folders.emplace_back(fixed);
  return shell::tools::first_file_in(folders, "claude");
}

std::optional<std::string> locate() {
  return locate_on(shell::tools::spawn_path(), env_text("HOME"));
}

std::optional<std::string> claude_output(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::optional<std::string>& path) {
  std::vector<std::string> env = shell::process::current_environment();
  // With no known path the child keeps the PATH that current_environment gave.
  if (path) shell::process::set_env(env, "PATH", *path);
  return shell::process::output_within(shell::process::Command{program, args, std::move(env), ""},
                                       15s);
}

shell::Result tool_path_command(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(name, args.text("name"));
  // A name of the wrong form answers null, like a tool that isn't found.
  if (!shell::tools::valid_tool_name(name)) return nullptr;
  return shell::guarded(
      [&]() -> shell::Result {
        auto found = shell::tools::find_tool(name);
        if (!found) return nullptr;
        return shell::lossy_utf8(*found);
      },
      nullptr);
}

}  // namespace studio::claude
