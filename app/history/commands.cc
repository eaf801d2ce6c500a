#include "app/history/commands.h"

#include "app/history/git.h"
#include "app/history/github.h"

namespace git {

namespace {

// Runs `work`, answering {ran: false} when it fails.
template <typename F>
shell::Result guarded(F&& work) {
  return shell::guarded(std::forward<F>(work), json{{"ran", false}});
}

}  // namespace

shell::Result git_status_dirty(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  return guarded([&] { return status_dirty(shell::current_env(), dir); });
}

shell::Result git_init_commit(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(message, args.text("message"));
  return guarded([&] { return init_commit(shell::current_env(), dir, message); });
}

shell::Result git_commit_all(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(message, args.text("message"));
  return guarded([&] { return commit_all(shell::current_env(), dir, message); });
}

shell::Result git_log(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(limit, args.u32("limit"));
  return guarded([&] { return log(shell::current_env(), dir, limit); });
}

shell::Result git_revert(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(sha, args.text("sha"));
  return guarded([&] { return revert(shell::current_env(), dir, sha); });
}

shell::Result git_push(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  return guarded([&] { return push(shell::current_env(), dir); });
}

shell::Result gh_status(const shell::Args&, const shell::CallContext&) {
  return guarded([&] { return gh_state(shell::current_env()); });
}

shell::Result gh_repo_create(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(name, args.text("name"));
  return guarded([&] { return create_repo(shell::current_env(), dir, name); });
}

}  // namespace git
