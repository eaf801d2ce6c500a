// The bridge's wrangler commands. Each reads its arguments, runs on the
// blocking pool and answers its result object; a failure of its own work
// answers {ran: false} ({ran: false, ok: false} for a secret).
//
// Uses: the command table (app/main/commands.cc).
#pragma once

#include "shell/command.h"

namespace deploy {

shell::Result wrangler_whoami(const shell::Args& args, const shell::CallContext& context);
shell::Result wrangler_deployments(const shell::Args& args, const shell::CallContext& context);
shell::Result wrangler_secret_put(const shell::Args& args, const shell::CallContext& context);

}  // namespace deploy
