#include "app/history/git.h"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <iterator>

#include "shell/output.h"
#include "shell/text.h"

namespace git {

namespace {

using shell::lower;
using shell::trim;

constexpr size_t kOutputLimit = 1200;

Run query(const Env& env, const std::string& folder, std::vector<std::string> args) {
  return run(env, "git", std::move(args), folder, kQueryLimit);
}

// Reads an unsigned 32-bit decimal number with an optional leading "+".
std::optional<uint32_t> read_u32(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
  }
  if (n > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(n);
}

size_t word_count(std::string_view s) {
  size_t n = 0;
  bool in_word = false;
  for (char c : s) {
    bool ws = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    if (!ws && !in_word) ++n;
    in_word = !ws;
  }
  return n;
}

bool is_hash(std::string_view s) {
  if (s.size() < 7 || s.size() > 40) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

Run run(const Env& env, std::string_view tool, std::vector<std::string> args,
        const std::optional<std::string>& dir, std::chrono::seconds limit) {
  auto program = shell::find_in(env.path, tool);
  if (!program) return Run{};
  Spawn spawn;
  spawn.program = *program;
  spawn.args = std::move(args);
  spawn.dir = dir;
  spawn.limit = limit;
  if (env.path) spawn.set.emplace_back("PATH", *env.path);
  spawn.set.emplace_back("GIT_TERMINAL_PROMPT", "0");
  spawn.set.emplace_back("GIT_EDITOR", "true");
  spawn.set.emplace_back("GIT_PAGER", "cat");
  spawn.set.emplace_back("GH_PROMPT_DISABLED", "1");
  spawn.set.emplace_back("GH_NO_UPDATE_NOTIFIER", "1");
  spawn.set.emplace_back("NO_COLOR", "1");
  spawn.set.emplace_back("LC_ALL", "C");
  // Git finds the repository of `dir` itself, never one above it, and no
  // variable of ours points it elsewhere.
  spawn.unset = {"GIT_DIR",
                 "GIT_WORK_TREE",
                 "GIT_INDEX_FILE",
                 "GIT_COMMON_DIR",
                 "GIT_OBJECT_DIRECTORY",
                 "GIT_ALTERNATE_OBJECT_DIRECTORIES",
                 "GIT_NAMESPACE",
                 "GIT_DISCOVERY_ACROSS_FILESYSTEM",
                 "GIT_CEILING_DIRECTORIES"};
  // Settings that would start a program of the repository's choosing are
  // switched off for git and for every git that gh starts: a project's
  // .git/config is the project's, not the user's.
  spawn.unset.insert(spawn.unset.end(), {"GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT"});
  for (size_t i = 0; i < std::size(kSafeSettings); ++i) {
    spawn.set.emplace_back("GIT_CONFIG_KEY_" + std::to_string(i), kSafeSettings[i].first);
    spawn.set.emplace_back("GIT_CONFIG_VALUE_" + std::to_string(i), kSafeSettings[i].second);
  }
  spawn.set.emplace_back("GIT_CONFIG_COUNT", std::to_string(std::size(kSafeSettings)));
  if (dir) {
    std::string parent = *dir;
    while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
    auto slash = parent.rfind('/');
    parent = slash == 0 || slash == std::string::npos ? "/" : parent.substr(0, slash);
    spawn.set.emplace_back("GIT_CEILING_DIRECTORIES", parent);
  }
  return shell::run_program(spawn);
}

json refused(std::string_view message) {
  return json{{"ran", false}, {"ok", false}, {"output", std::string(message)}};
}

std::expected<std::string, std::string> checked_repo(const Env& env, std::string_view dir) {
  auto folder = shell::checked_dir(dir, env.home);
  if (!folder) return folder;
  Run found = query(env, *folder,
                    {"config", "--local", "--includes", "--name-only", "--get-regexp",
                     std::string(kProgramSettings)});
  std::string_view key = trim(std::string_view(found.out).substr(0, found.out.find('\n')));
  if (found.ok() && !key.empty())
    return std::unexpected("The project's git settings name a program for git to run (" +
                           shell::printable(std::string(key), 120) +
                           "); Studio runs git there only once that setting is gone from "
                           ".git/config.");
  return folder;
}

Run git_owned(const Env& env, const std::string& folder, std::vector<std::string> args) {
  return run(env, "git", std::move(args), folder, kChangeLimit);
}

std::vector<std::string> with_identity(const Env& env, const std::string& folder,
                                       std::vector<std::string> args) {
  std::string name(trim(query(env, folder, {"config", "--get", "user.name"}).out));
  std::string email;
  if (!name.empty()) email = trim(query(env, folder, {"config", "--get", "user.email"}).out);
  std::vector<std::string> out;
  if (name.empty() || email.empty()) {
    out = {"-c", "user.name=" + std::string(kFallbackName), "-c",
           "user.email=" + std::string(kFallbackEmail)};
  }
  out.push_back("-c");
  out.push_back("commit.gpgsign=false");
  for (auto& a : args) out.push_back(std::move(a));
  return out;
}

std::string clean_message(std::string_view message) {
  std::string_view line = message.substr(0, message.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string text = shell::lossy_utf8(line);
  std::string kept = shell::printable(text, 200);
  // shell::printable() keeps line feeds; the first line has none.
  return kept;
}

std::string plain_remote(std::string_view address) {
  std::string t(trim(address));
  size_t mark = t.find("://");
  if (mark == std::string::npos) return t;
  std::string scheme = t.substr(0, mark);
  std::string rest = t.substr(mark + 3);
  size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  return scheme + "://" + rest;
}

bool has_git(const std::string& folder) {
  struct stat st;
  return ::lstat((folder + "/.git").c_str(), &st) == 0;
}

json commit_all_in(const Env& env, const std::string& folder, std::string_view message) {
  Run add = git_owned(env, folder, {"add", "-A"});
  if (!add.ok())
    return json{
        {"ran", add.done}, {"ok", false}, {"committed", false}, {"output", add.text(kOutputLimit)}};
  Run staged =
      query(env, folder, {"diff", "--cached", "--quiet", "--no-ext-diff", "--no-textconv"});
  if (staged.ok()) return json{{"ran", true}, {"ok", true}, {"committed", false}, {"output", ""}};

  std::string text(trim(clean_message(message)));
  if (text.empty()) text = kDefaultMessage;
  Run commit = git_owned(env, folder, with_identity(env, folder, {"commit", "-m", text}));
  return json{{"ran", commit.done},
              {"ok", commit.ok()},
              {"committed", commit.ok()},
              {"output", commit.text(kOutputLimit)}};
}

json revert_in(const Env& env, const std::string& folder, const std::string& hash) {
  Run parents = query(env, folder, {"rev-list", "--parents", "-n", "1", hash});
  if (!parents.ok())
    return json{{"ran", parents.done},
                {"ok", false},
                {"conflict", false},
                {"output", "That version isn't in the history."}};
  size_t words = word_count(parents.out);
  if (words < 2)
    return json{{"ran", true},
                {"ok", false},
                {"conflict", false},
                {"output", "The first version can't be undone."}};
  if (words > 2)
    return json{{"ran", true},
                {"ok", false},
                {"conflict", false},
                {"output", "This version joins two lines of work and can't be undone here."}};
  Run revert = git_owned(env, folder, with_identity(env, folder, {"revert", "--no-edit", hash}));
  if (revert.ok()) return json{{"ran", true}, {"ok", true}, {"conflict", false}, {"output", ""}};
  std::string output = revert.text(kOutputLimit);
  bool conflict = lower(output).find("conflict") != std::string::npos;
  query(env, folder, {"revert", "--abort"});
  return json{{"ran", revert.done}, {"ok", false}, {"conflict", conflict}, {"output", output}};
}

json status_dirty(const Env& env, std::string_view dir) {
  auto folder = checked_repo(env, dir);
  if (!folder) return refused(folder.error());
  if (!has_git(*folder))
    return json{{"ran", shell::find_in(env.path, "git").has_value()},
                {"repo", false},
                {"dirty", false},
                {"remote", nullptr},
                {"commits", 0}};
  Run status = query(env, *folder, {"status", "--porcelain"});
  if (!status.done) return json{{"ran", false}};
  Run remote = query(env, *folder, {"remote", "get-url", "origin"});
  Run count = query(env, *folder, {"rev-list", "--count", "HEAD"});
  json answer{{"ran", true},
              {"repo", true},
              {"dirty", status.code == 0 && !trim(status.out).empty()},
              {"remote", nullptr},
              {"commits", read_u32(trim(count.out)).value_or(0)}};
  if (remote.ok()) answer["remote"] = plain_remote(remote.out);
  return answer;
}

json init_commit(const Env& env, std::string_view dir, std::string_view message) {
  auto folder = checked_repo(env, dir);
  if (!folder) return refused(folder.error());
  if (!has_git(*folder)) {
    Run init = query(env, *folder, {"init"});
    if (!init.ok())
      return json{{"ran", init.done},
                  {"ok", false},
                  {"committed", false},
                  {"output", init.text(kOutputLimit)}};
  }
  return commit_all_in(env, *folder, message);
}

json commit_all(const Env& env, std::string_view dir, std::string_view message) {
  auto folder = checked_repo(env, dir);
  if (!folder) return refused(folder.error());
  if (!has_git(*folder)) return refused("The project has no history yet.");
  return commit_all_in(env, *folder, message);
}

json log(const Env& env, std::string_view dir, uint32_t limit) {
  auto folder = checked_repo(env, dir);
  if (!folder) return refused(folder.error());
  if (!has_git(*folder)) return json{{"ran", true}, {"ok", true}, {"commits", json::array()}};
  Run head = query(env, *folder, {"rev-parse", "--verify", "-q", "HEAD"});
  if (!head.ok()) return json{{"ran", head.done}, {"ok", head.done}, {"commits", json::array()}};
  uint32_t n = std::clamp<uint32_t>(limit, 1, 100);
  Run out =
      query(env, *folder, {"log", "-n", std::to_string(n), "--pretty=format:%H%x1f%cI%x1f%s%x1e"});
  if (!out.ok())
    return json{{"ran", out.done},
                {"ok", false},
                {"commits", json::array()},
                {"output", out.text(kOutputLimit)}};
  json commits = json::array();
  std::string_view rest = out.out;
  while (!rest.empty()) {
    size_t end = rest.find('\x1e');
    std::string_view piece = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!piece.empty() && piece.front() == '\n') piece.remove_prefix(1);
    size_t a = piece.find('\x1f');
    if (a == std::string_view::npos) continue;
    size_t b = piece.find('\x1f', a + 1);
    if (b == std::string_view::npos) continue;
    std::string_view sha = piece.substr(0, a);
    std::string_view date = piece.substr(a + 1, b - a - 1);
    std::string_view subject = piece.substr(b + 1);
    subject = subject.substr(0, subject.find('\x1f'));
    if (sha.size() < 7) continue;
    commits.push_back(json{
        {"sha", std::string(sha)}, {"date", std::string(date)}, {"message", std::string(subject)}});
  }
  return json{{"ran", true}, {"ok", true}, {"commits", std::move(commits)}};
}

json revert(const Env& env, std::string_view dir, std::string_view sha) {
  auto folder = checked_repo(env, dir);
  if (!folder) return refused(folder.error());
  if (!is_hash(sha) || !has_git(*folder)) return refused("That version isn't in the history.");
  return revert_in(env, *folder, std::string(sha));
}

json push(const Env& env, std::string_view dir) {
  auto folder = checked_repo(env, dir);
  if (!folder) return refused(folder.error());
  Run pushed = git_owned(env, *folder, {"push", "origin", "HEAD"});
  return json{{"ran", pushed.done}, {"ok", pushed.ok()}, {"output", pushed.text(kOutputLimit)}};
}

}  // namespace git
