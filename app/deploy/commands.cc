#include "app/deploy/commands.h"

#include "app/deploy/wrangler.h"
#include "shell/runner.h"

namespace deploy {

shell::Result wrangler_whoami(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(manager, args.text("manager"));
  try {
    return whoami(git::current_env(), dir, manager);
  } catch (...) {
    return json{{"ran", false}};
  }
}

shell::Result wrangler_deployments(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(manager, args.text("manager"));
  SHELL_TRY(name, args.text("name"));
  SHELL_TRY(as_json, args.boolean("json"));
  try {
    return deployments(git::current_env(), dir, manager, name, as_json);
  } catch (...) {
    return json{{"ran", false}};
  }
}

shell::Result wrangler_secret_put(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(dir, args.text("dir"));
  SHELL_TRY(manager, args.text("manager"));
  SHELL_TRY(name, args.text("name"));
  SHELL_TRY(value, args.text("value"));
  try {
    return secret_put(git::current_env(), dir, manager, name, value);
  } catch (...) {
    return json{{"ran", false}, {"ok", false}};
  }
}

}  // namespace deploy
