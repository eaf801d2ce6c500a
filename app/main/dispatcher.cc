/*
 * Looks a command up by name and runs its handler on the thread its kind calls for. Arguments,
 * context and answer are moved into the queued work, which may outlive the call to dispatch; the
 * command is held by pointer, as the table is static.
 */
#include "app/main/dispatcher.h"

#include "shell/runtime.h"

namespace studio {

const Command* find_command(std::string_view name) {
  for (const Command& c : command_table())
    if (c.name == name) return &c;
  return nullptr;
}

bool dispatch(shell::Runtime& runtime, std::string_view name, shell::Args args,
              shell::CallContext context, Answer answer) {
  const Command* command = find_command(name);
  // `answer` is dropped uncalled here, so the caller must respond to an unknown name itself.
  if (!command) return false;
  if (command->kind == Kind::async) {
    runtime.spawn([command, &runtime, args = std::move(args), context = std::move(context),
                   answer = std::move(answer)]() mutable {
      command->start(args, context, runtime, std::move(answer));
    });
    return true;
  }
  auto run = [command, args = std::move(args), context = std::move(context),
              answer = std::move(answer)]() mutable { answer(command->run(args, context)); };
  switch (command->kind) {
    case Kind::quick:
      run();
      break;
    case Kind::task:
      runtime.spawn(std::move(run));
      break;
    case Kind::blocking:
      runtime.spawn_blocking(std::move(run));
      break;
    case Kind::async:  // started above
      break;
  }
  return true;
}

}  // namespace studio
