// The bridge's git and GitHub commands. Each reads its arguments, runs on
// the blocking pool and answers its result object; a failure of its own
// work answers {ran: false}.
//
// Uses: the command table (app/main/commands.cc).
#pragma once

#include "shell/command.h"
#include "shell/runner.h"

namespace git {

shell::Result git_status_dirty(const shell::Args& args, const shell::CallContext& context);
shell::Result git_init_commit(const shell::Args& args, const shell::CallContext& context);
shell::Result git_commit_all(const shell::Args& args, const shell::CallContext& context);
shell::Result git_log(const shell::Args& args, const shell::CallContext& context);
shell::Result git_revert(const shell::Args& args, const shell::CallContext& context);
shell::Result git_push(const shell::Args& args, const shell::CallContext& context);
shell::Result gh_status(const shell::Args& args, const shell::CallContext& context);
shell::Result gh_repo_create(const shell::Args& args, const shell::CallContext& context);

}  // namespace git
