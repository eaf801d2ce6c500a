// The command dispatcher: runs the program's own commands for the bridge.
//
// One table maps each command name to its kind and its handler. Quick
// commands run on the calling (main) thread, task commands on the runtime's
// worker pool, blocking ones on its blocking pool; an async command starts on
// the worker pool and answers when it is done, waiting on the runtime's
// timers rather than on a thread. Uses: the bridge hands every
// call of a bare command name here after the access check.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace shell {
class Runtime;
}

namespace studio {

enum class Kind { quick, task, blocking, async };

using Handler = std::function<shell::Result(const shell::Args&, const shell::CallContext&)>;
using AsyncHandler = std::function<void(const shell::Args&, const shell::CallContext&,
                                        shell::Runtime&, shell::Answer)>;

struct Command {
  std::string_view name;
  Kind kind;
  Handler run;           // every kind but async
  AsyncHandler start{};  // async
};

// The program's command table (commands.cc), plus any extra commands that a
// test build links in.
std::span<const Command> command_table();

// Answers a call: called once, from any thread.
using Answer = shell::Answer;

// Runs `name` when the table has it and answers through `answer`; returns
// false (running nothing) when the name is unknown.
bool dispatch(shell::Runtime& runtime, std::string_view name, shell::Args args,
              shell::CallContext context, Answer answer);

// Finds a command by name (exact, case-sensitive), or nullptr.
const Command* find_command(std::string_view name);

}  // namespace studio
