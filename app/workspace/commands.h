// The bridge's workspace commands: `script_trash`, `note_trash` and
// `workspace_migrate`, quick commands on the dispatcher's thread.
//
// Uses: the command table (app/main/commands.cc).
#pragma once

#include "shell/command.h"

namespace scripts {

shell::Result script_trash(const shell::Args& args, const shell::CallContext& context);
shell::Result note_trash(const shell::Args& args, const shell::CallContext& context);
shell::Result workspace_migrate(const shell::Args& args, const shell::CallContext& context);

}  // namespace scripts
