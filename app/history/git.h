// The version history of a site's Astro project: git runs confined to the
// project folder, answered as result objects that never fail.
//
// Uses: the git commands of the bridge (app/history/commands.h), the GitHub
// commands (the project-folder check, the gh runs), and their tests.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/runner.h"

namespace git {

using json = nlohmann::json;
// The program runs of the shell that the history's answers are made of.
using shell::Env;
using shell::Run;
using shell::Spawn;

// The identity of commits when the user has none.
inline constexpr std::string_view kFallbackName = "Tarnwick Studio";
inline constexpr std::string_view kFallbackEmail = "studio@tarnwick.invalid";
inline constexpr std::string_view kDefaultMessage = "Saved by Tarnwick Studio";

inline constexpr std::chrono::seconds kQueryLimit{20};
inline constexpr std::chrono::seconds kChangeLimit{120};

// The settings every git run gets (through its environment, so that a git
// that gh starts gets them too): no file-system monitor, no hooks, ssh as
// itself, no transport that runs a command.
inline constexpr std::pair<const char*, const char*> kSafeSettings[] = {
    {"core.fsmonitor", "false"},
    {"core.hooksPath", "/dev/null"},
    {"core.sshCommand", "ssh"},
    {"protocol.ext.allow", "never"},
};

// The settings of a repository's own configuration that name a program for
// git to run and that kSafeSettings cannot switch off without switching off
// the user's own (credential helpers, the drivers of filters, merges and
// diffs, the programs of the other side of a push, proxies, the password
// prompt): as the pattern of `git config --get-regexp`.
inline constexpr std::string_view kProgramSettings =
    "^(credential\\..*helper|filter\\..*\\.(clean|smudge|process)|merge\\..*\\.driver|"
    "diff\\.external|diff\\..*\\.(command|textconv)|remote\\..*\\.(receivepack|uploadpack)|"
    "core\\.(gitproxy|askpass))$";

// Runs `tool` ("git" or "gh", found on `env.path`) with `args` in `dir`,
// with git's and gh's fixed environment and kSafeSettings. Git is kept to
// `dir`: it never looks for a repository above it.
Run run(const Env& env, std::string_view tool, std::vector<std::string> args,
        const std::optional<std::string>& dir, std::chrono::seconds limit);

// {ran: false, ok: false, output: message}: a command that refused its
// arguments before running anything.
json refused(std::string_view message);

// The project folder (`checked_dir`) once its repository's own
// configuration names none of kProgramSettings, or the refusal that names
// the first it does.
std::expected<std::string, std::string> checked_repo(const Env& env, std::string_view dir);

// A git run in `folder` with the limit for changes.
Run git_owned(const Env& env, const std::string& folder, std::vector<std::string> args);

// The git arguments for `args` with the fallback identity where the user
// has none, and commit signing off.
std::vector<std::string> with_identity(const Env& env, const std::string& folder,
                                       std::vector<std::string> args);

// The first line of `message`, printable characters only, at most 200.
std::string clean_message(std::string_view message);

// `address` without the user information after its scheme.
std::string plain_remote(std::string_view address);

// Stages everything and commits it: {ran, ok, committed, output}.
json commit_all_in(const Env& env, const std::string& folder, std::string_view message);

// Undoes the commit `hash` with a new commit: {ran, ok, conflict, output}.
json revert_in(const Env& env, const std::string& folder, const std::string& hash);

// Whether `<folder>/.git` exists (a folder or a file).
bool has_git(const std::string& folder);

// The commands, on a folder as the page gave it.
json status_dirty(const Env& env, std::string_view dir);
json init_commit(const Env& env, std::string_view dir, std::string_view message);
json commit_all(const Env& env, std::string_view dir, std::string_view message);
json log(const Env& env, std::string_view dir, uint32_t limit);
json revert(const Env& env, std::string_view dir, std::string_view sha);
json push(const Env& env, std::string_view dir);

}  // namespace git
