/*
 * Drives GitHub's command-line tool through run() and turns what it prints into JSON answers. The
 * sign-in query goes from the cheapest check to the one that needs the network, stopping at the
 * first that settles the matter. Creating a repository first passes the folder, name and history
 * checks, and gh starts after all three. Both depend on gh's wording: parts of its messages decide
 * whether the network failed, whether a name is taken and where the new repository is.
 */
#include "app/history/github.h"

#include "app/history/git.h"
#include "shell/output.h"
#include "shell/text.h"

namespace git {

bool is_repo_name(std::string_view name) {
  if (name.empty() || name.size() > 100 || name == "." || name == ".." || name.front() == '-')
    return false;
  for (char c : name) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

json gh_state(const Env& env) {
  auto answer = [](bool ran, bool installed, bool logged_in, bool reachable) {
    return json{
        {"ran", ran}, {"installed", installed}, {"loggedIn", logged_in}, {"reachable", reachable}};
  };
  if (!shell::find_in(env.path, "gh")) return answer(true, false, false, true);
  Run status = run(env, "gh", {"auth", "status"}, std::nullopt, kQueryLimit);
  // A run that did not finish gives `ran` false and says nothing reliable about the sign-in, so
  // the token steps below are for a finished run that failed.
  if (status.ok() || !status.done) return answer(status.done, true, status.ok(), true);
  // Without a network gh calls a saved token "no longer valid", as it does a
  // revoked one. Whether a token is saved needs no network; its output is
  // the token, never read and dropped at once.
  Run token = run(env, "gh", {"auth", "token"}, std::nullopt, kQueryLimit);
  token.out.assign(token.out.size(), '\0');
  if (!token.ok()) return answer(true, true, false, true);
  // A saved token: GitHub itself tells a refused token from no answer.
  Run probe = run(env, "gh", {"api", "user"}, std::nullopt, kQueryLimit);
  if (probe.ok()) return answer(true, true, true, true);
  // Any other failure of the probe counts as an answer from GitHub, giving `loggedIn` false with
  // `reachable` true.
  bool unreachable = shell::lower(probe.err).find("error connecting") != std::string::npos;
  return answer(true, true, false, !unreachable);
}

json create_repo(const Env& env, std::string_view dir, std::string_view name) {
  auto folder = checked_repo(env, dir);
  if (!folder) return refused(folder.error());
  if (!is_repo_name(name)) return refused("That isn't a name GitHub accepts.");
  if (!has_git(*folder)) return refused("The project has no history yet.");

  Run created = run(env, "gh",
                    {"repo", "create", std::string(name), "--private", "--source",
                     shell::lossy_utf8(*folder), "--remote", "origin", "--push"},
                    *folder, kChangeLimit);
  std::string output = created.text(1200);
  std::string lowered = output;
  for (char& c : lowered)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  bool name_taken = !created.ok() && lowered.find("already exists") != std::string::npos;

  json url = nullptr;
  const std::string marker = std::string(kGitHubWebHost) + "/";
  // Stdout comes first, so an address there wins over one in stderr.
  std::string all = created.out + created.err;
  size_t pos = 0;
  auto is_space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (pos < all.size()) {
    while (pos < all.size() && is_space(all[pos])) ++pos;
    size_t end = pos;
    while (end < all.size() && !is_space(all[end])) ++end;
    std::string_view word = std::string_view(all).substr(pos, end - pos);
    if (word.size() >= marker.size() && word.starts_with(marker)) {
      while (!word.empty() && (word.back() == '.' || word.back() == ',')) word.remove_suffix(1);
      url = std::string(word);
      break;
    }
    pos = end;
  }
  return json{{"ran", created.done},
              {"ok", created.ok()},
              {"nameTaken", name_taken},
              {"url", url},
              {"output", output}};
}

}  // namespace git
