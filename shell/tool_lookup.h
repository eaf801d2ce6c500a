// Finding outside programs (claude, git, gh, npm, pnpm, ...) on the user's
// login-shell PATH joined with the program's own PATH.
//
// The login shell is asked for its PATH once per process; every lookup after
// that only tests files, so a tool installed while the program runs is found
// at the next lookup.
//
// Uses: the Claude commands, the git, GitHub and wrangler runners (which also
// give every child `spawn_path()` as its PATH), and the `tool_path` command.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell::tools {

// The joined search PATH, computed once (the login shell is asked on first
// use); empty when neither the login shell's nor the program's PATH is known.
const std::string& search_path();

// The path of a regular file named `name` in the first folder of the search
// PATH that holds one, or none. Names other than letters, digits, `_` and `-`
// answer none without a lookup.
std::optional<std::string> tool_path(std::string_view name);

// The login shell's PATH, asked once per process (later calls wait for the
// first and read its answer); none when the shell failed, timed out or printed
// nothing.
std::optional<std::string> login_path();

// The PATH to give every child and to search: the login shell's folders, then
// the program's own PATH. Computed once, with `login_path`.
std::optional<std::string> spawn_path();

// Asks `shell` (run as a login shell with `env`) for its PATH. Text the
// profile prints around the answer (a banner, a greeting) is ignored.
std::optional<std::string> ask_login_shell(const std::string& shell,
                                           const std::vector<std::string>& env,
                                           std::chrono::milliseconds limit);

// The user's login shell: SHELL, else the account's shell, else /bin/sh.
std::string login_shell();

// "<login>:<own>", or whichever of the two is known, or none.
std::optional<std::string> join_paths(const std::optional<std::string>& login,
                                      const std::optional<std::string>& own);

// The folders of `path`, split at `:` (none gives one empty entry).
std::vector<std::string> path_folders(const std::optional<std::string>& path);

// The first `<folder>/<name>` of `folders` that is a regular file, following
// symbolic links, made absolute; an empty entry stands for the working folder.
std::optional<std::string> first_file_in(const std::vector<std::string>& folders,
                                         std::string_view name);

// The first `<folder>/<name>` on `path` (split at `:`) that is a regular file,
// following symbolic links; an empty entry stands for the working folder.
std::optional<std::string> find_tool(std::string_view name);
std::optional<std::string> find_tool_on(const std::optional<std::string>& path,
                                        std::string_view name);

// Letters, digits, `_` and `-`, at least one.
bool valid_tool_name(std::string_view name);

}  // namespace shell::tools
