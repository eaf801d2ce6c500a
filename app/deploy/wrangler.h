// Cloudflare's wrangler, run from the project's own packages through npm or
// pnpm: which account it is signed in to, a worker's deployments, and the
// two secrets of a site's worker. Results never fail; a secret's value goes
// to wrangler on standard input only and never appears in an output.
//
// Uses: the wrangler commands of the bridge (app/deploy/commands.h) and
// their tests.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/runner.h"

namespace deploy {

using json = nlohmann::json;

inline constexpr std::string_view kHidden = "[hidden]";
inline constexpr std::string_view kNotInstalled = "not installed";

// 1 to 63 bytes of A-Z, a-z, 0-9, "_", "-", not starting with "-".
bool is_worker_name(std::string_view name);

// TARNWICK_DEPLOY_HOOK or TARNWICK_WEBHOOK_TOKEN.
bool is_secret_name(std::string_view name);

// 1 to 2048 bytes without a line feed, carriage return or NUL.
bool is_secret_value(std::string_view value);

// `text` without the stack traces wrangler prints under an error (a line of
// "at ..." indented, and the indented lines after it) and with runs of blank
// lines made one, so that its error lines fit a short note.
std::string without_traces(std::string_view text);

// `text` with every occurrence of `value` hidden, filtered to printable
// characters, without stack traces and cut to 600 characters.
std::string scrub(std::string_view text, std::string_view value);

// Runs wrangler with `args` in `dir`, a site's project folder as
// `shell::checked_dir` admits it: {ran: true, code, output} with the output
// cut to `limit` characters, or {ran: false}.
json read_wrangler(const shell::Env& env, std::string_view dir, std::string_view manager,
                   std::vector<std::string> args, size_t limit,
                   std::chrono::milliseconds time_limit = std::chrono::seconds(25));

json whoami(const shell::Env& env, std::string_view dir, std::string_view manager);
json deployments(const shell::Env& env, std::string_view dir, std::string_view manager,
                 std::string_view name, bool as_json);

// Stores the secret `name` on the project's worker: {ran: true, ok, code,
// output} or {ran: false, ok: false}.
json secret_put(const shell::Env& env, std::string_view dir, std::string_view manager,
                std::string_view name, std::string_view value,
                std::chrono::milliseconds time_limit = std::chrono::seconds(60));

}  // namespace deploy
