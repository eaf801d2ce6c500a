// Publishing a site's Astro project to a private GitHub repository through
// GitHub's command-line tool, and telling whether that tool is installed and
// signed in. The sign-in itself is the user's, in a terminal.
//
// Uses: the gh commands of the bridge (app/history/commands.h) and their tests.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/runner.h"

namespace git {

// GitHub's web host, whose addresses name a new repository.
inline constexpr std::string_view kGitHubWebHost = "https://github.com";

// 1 to 100 bytes of A-Z, a-z, 0-9, ".", "_", "-"; not "." or ".."; not
// starting with "-" (it would read as an option).
bool is_repo_name(std::string_view name);

// {ran, installed, loggedIn, reachable}: `reachable` is false when a token
// is saved but GitHub could not be reached to check it (no network).
nlohmann::json gh_state(const shell::Env& env);

// Creates the private repository `name` from the project `dir`, adds it as
// "origin" and pushes: {ran, ok, nameTaken, url, output}, or a refusal.
nlohmann::json create_repo(const shell::Env& env, std::string_view dir, std::string_view name);

}  // namespace git
