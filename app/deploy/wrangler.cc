/*
 * Runs a project's own wrangler through npm or pnpm and turns the outcome into a JSON object,
 * where {ran: false} stands for a refused or unfinished run. A call checks its arguments and
 * folder, looks up the package manager in PATH, runs it and joins its two output streams. The
 * account and deployment queries share read_wrangler; storing a secret repeats those steps itself,
 * because it feeds standard input, judges success by the output too and scrubs what it returns.
 */
#include "app/deploy/wrangler.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "shell/output.h"
#include "shell/text.h"

namespace deploy {

namespace {

// The project's own wrangler, which `npm exec` and `pnpm exec` run.
bool has_local_wrangler(std::string_view dir) {
  std::string bin = std::string(dir) + "/node_modules/.bin/wrangler";
  // access follows symbolic links, so a dangling link or a file without execute permission counts
  // as not installed.
  return ::access(bin.c_str(), X_OK) == 0;
}

// The arguments before wrangler's own: npm never downloads a package and
// passes every later argument through.
std::optional<std::vector<std::string>> prefix(std::string_view manager) {
  if (manager == "npm") return std::vector<std::string>{"exec", "--no", "--", "wrangler"};
  if (manager == "pnpm") return std::vector<std::string>{"exec", "wrangler"};
  // Callers turn this into {ran: false}. An accepted manager's name is also the program name they
  // look up in PATH.
  return std::nullopt;
}

shell::Spawn spawn_for(const shell::Env& env, const std::string& program, std::string_view dir,
                       std::vector<std::string> args, std::chrono::milliseconds limit) {
  shell::Spawn spawn;
  spawn.program = program;
  spawn.args = std::move(args);
  spawn.dir = std::string(dir);
  spawn.limit = limit;
  spawn.raw = true;
  // 1 << 20 is 1,048,576 bytes. Callers pass this same number to joined_output, which needs it to
  // tell a stream that may have been cut.
  spawn.keep_bytes = 1 << 20;
  if (env.path) spawn.set.emplace_back("PATH", *env.path);
  spawn.set.emplace_back("NO_COLOR", "1");
  spawn.set.emplace_back("WRANGLER_SEND_METRICS", "false");
  spawn.set.emplace_back("CI", "1");
  return spawn;
}

// One output stream as text: nothing when it is not UTF-8 (a sequence cut
// at the drain's cap does not count against it).
std::string stream_text(const std::string& bytes, size_t cap) {
  std::string_view b = bytes;
  // At the cap, the last character is dropped, whether cut or whole. A stream ending in E2 9C, the
  // first two of three bytes, steps back over 9C, finds the lead byte E2 and removes both; without
  // this the unfinished sequence would make the whole stream invalid and empty.
  if (b.size() >= cap) {
    size_t back = 0;
    while (back < 3 && back < b.size() &&
           (static_cast<unsigned char>(b[b.size() - 1 - back]) & 0xC0) == 0x80)
      ++back;
    if (back < b.size() && static_cast<unsigned char>(b[b.size() - 1 - back]) >= 0xC0)
      b.remove_suffix(back + 1);
  }
  return shell::valid_utf8(b) ? std::string(b) : std::string();
}

std::string joined_output(const shell::Run& run, size_t cap) {
  // Standard output comes first, so a JSON list starts the text and warnings follow it. Each
  // stream is checked separately: bad bytes in one do not lose the other.
  return stream_text(run.out, cap) + stream_text(run.err, cap);
}

json code_of(const shell::Run& run) { return run.code ? json(*run.code) : json(nullptr); }

// Wrangler's words when it made a new, empty worker to hold a secret.
bool created_worker(std::string_view text) {
  const std::string lowered = shell::lower(text);
  return lowered.find("doesn't seem to be a worker") != std::string::npos ||
         lowered.find("creating new worker") != std::string::npos ||
         lowered.find("create a new worker") != std::string::npos;
}

// False for an empty line, which therefore ends a trace in without_traces.
bool starts_with_space(std::string_view line) {
  return !line.empty() && (line.front() == ' ' || line.front() == '\t');
}

}  // namespace

std::string without_traces(std::string_view text) {
  std::string out;
  bool in_trace = false, blank = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    // On a blank line find_first_not_of gives npos, and substr would throw for it; min turns it
    // into the line's length and so an empty view.
    std::string_view trimmed = line.substr(std::min(line.find_first_not_of(" \t"), line.size()));
    // A stack frame starts a trace; its indented lines (more frames, the
    // cause, the error's fields) belong to it.
    if (trimmed.starts_with("at ") && starts_with_space(line))
      in_trace = true;
    else if (!starts_with_space(line))
      in_trace = false;
    if (in_trace) continue;
    bool is_blank = trimmed.empty();
    // Skipped trace lines leave `blank` as it was, so the blank lines before and after a trace
    // also shrink to one.
    if (is_blank && blank) continue;
    blank = is_blank;
    out.append(line);
    if (end < text.size()) out.push_back('\n');
  }
  return out;
}

bool is_worker_name(std::string_view name) {
  // The name becomes the argument after --name, where a leading hyphen could be taken for an
  // option.
  if (name.empty() || name.size() > 63 || name.front() == '-') return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool is_secret_name(std::string_view name) {
  return name == "TARNWICK_DEPLOY_HOOK" || name == "TARNWICK_WEBHOOK_TOKEN";
}

bool is_secret_value(std::string_view value) {
  // The length 3 is given because the NUL would otherwise end the literal. secret_put sends the
  // value as one line, so a line break inside would split it.
  return !value.empty() && value.size() <= 2048 &&
         value.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

std::string scrub(std::string_view text, std::string_view value) {
  auto hide = [](std::string s, std::string_view v) {
    // An empty value would match at each position and the loop would not end. A value made up of
    // control characters can become empty once filtered.
    if (v.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(v, pos)) != std::string::npos) {
      s.replace(pos, v.size(), kHidden);
      // Steps past the replacement; otherwise a value such as "hidden" would be found again inside
      // "[hidden]" without end.
      pos += kHidden.size();
    }
    return s;
  };
  std::string once = hide(std::string(text), value);
  // The filter drops control characters, which may have split the value.
  std::string filtered = shell::printable(once);
  filtered = hide(std::move(filtered), value);
  // The value itself may hold characters the filter drops: "a\tb" is printed as "ab", which
  // matches just the filtered form.
  filtered = hide(std::move(filtered), shell::printable(value));
  // Cutting comes last: a value cut in half before the hiding would no longer match and would stay
  // readable.
  return shell::cut_chars(shell::strip_url_credentials(without_traces(filtered)), 600);
}

json read_wrangler(const shell::Env& env, std::string_view dir, std::string_view manager,
                   std::vector<std::string> args, size_t limit,
                   std::chrono::milliseconds time_limit) {
  const json fallback{{"ran", false}};
  auto head = prefix(manager);
  auto folder = shell::checked_dir(dir, env.home);
  if (!folder || !head) return fallback;
  dir = *folder;
  // Tested before the manager is looked up, so a missing wrangler is reported as such even where
  // npm is missing too. Nothing has run, yet `ran` is true with code 1, which sets this case apart
  // from a refusal.
  if (!has_local_wrangler(dir))
    return json{{"ran", true}, {"code", 1}, {"output", std::string(kNotInstalled)}};
  auto program = shell::find_in(env.path, manager);
  if (!program) return fallback;
  for (auto& a : args) head->push_back(std::move(a));
  shell::Spawn spawn = spawn_for(env, *program, dir, std::move(*head), time_limit);
  shell::Run run = shell::run_program(spawn);
  if (!run.done) return fallback;
  std::string output = shell::strip_url_credentials(joined_output(run, spawn.keep_bytes));
  return json{{"ran", true}, {"code", code_of(run)}, {"output", shell::cut_chars(output, limit)}};
}

json whoami(const shell::Env& env, std::string_view dir, std::string_view manager) {
  return read_wrangler(env, dir, manager, {"whoami"}, 4000);
}

json deployments(const shell::Env& env, std::string_view dir, std::string_view manager,
                 std::string_view name, bool as_json) {
  if (!is_worker_name(name)) return json{{"ran", false}};
  std::vector<std::string> args{"deployments", "list", "--name", std::string(name)};
  if (as_json) args.push_back("--json");
  // The larger limit matters for --json: a list cut short would no longer parse.
  return read_wrangler(env, dir, manager, std::move(args), 60000);
}

json secret_put(const shell::Env& env, std::string_view dir, std::string_view manager,
                std::string_view name, std::string_view value,
                std::chrono::milliseconds time_limit) {
  const json fallback{{"ran", false}, {"ok", false}};
  auto head = prefix(manager);
  auto folder = shell::checked_dir(dir, env.home);
  // One answer covers each refusal, so the caller can't tell a bad folder from a bad name, value
  // or manager.
  if (!folder || !is_secret_name(name) || !is_secret_value(value) || !head) return fallback;
  dir = *folder;
  if (!has_local_wrangler(dir))
    return json{{"ran", true}, {"ok", false}, {"code", 1}, {"output", std::string(kNotInstalled)}};
  auto program = shell::find_in(env.path, manager);
  if (!program) return fallback;
  head->insert(head->end(), {"secret", "put", std::string(name)});
  shell::Spawn spawn = spawn_for(env, *program, dir, std::move(*head), time_limit);
  spawn.input = std::string(value) + "\n";
  shell::Run run = shell::run_program(spawn);
  if (!run.done) return fallback;
  std::string raw = joined_output(run, spawn.keep_bytes);
  // A worker made just now to hold the secret is not the site's: the site
  // was never put online.
  bool ok = run.code == 0 && !created_worker(shell::printable(raw));
  // scrub gets the raw text, because its first pass looks for the value exactly as it was sent.
  return json{{"ran", true}, {"ok", ok}, {"code", code_of(run)}, {"output", scrub(raw, value)}};
}

}  // namespace deploy
