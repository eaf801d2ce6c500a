/*
 * Connects the bridge's calls to the wrangler functions. Each handler takes out its arguments by
 * name first, then does the work inside shell::guarded, which also receives the object to answer
 * if that work fails. The environment is read inside the guarded call, so it is fetched anew for
 * each command.
 */
#include "app/deploy/commands.h"

#include "app/deploy/wrangler.h"
#include "shell/runner.h"

namespace deploy {

shell::Result wrangler_whoami(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(manager, args.text("manager"));
  return shell::guarded([&] { return whoami(shell::current_env(), dir, manager); },
                        json{{"ran", false}});
}

shell::Result wrangler_deployments(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(manager, args.text("manager"));
  SHELL_TRY(name, args.text("name"));
  SHELL_TRY(as_json, args.boolean("json"));
  return shell::guarded(
      [&] { return deployments(shell::current_env(), dir, manager, name, as_json); },
      json{{"ran", false}});
}

shell::Result wrangler_secret_put(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(manager, args.text("manager"));
  SHELL_TRY(name, args.text("name"));
  SHELL_TRY(value, args.text("value"));
  // The fallback has the same shape as secret_put's own refusal.
  return shell::guarded([&] { return secret_put(shell::current_env(), dir, manager, name, value); },
                        json{{"ran", false}, {"ok", false}});
}

}  // namespace deploy
