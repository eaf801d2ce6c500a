/*
 * Each handler looks up the home folder anew, hands it with the `path` argument to the folder
 * functions and passes their error text on as the command's error. Success answers null, except
 * that the migration answers its boolean.
 */
#include "app/workspace/commands.h"

#include "app/workspace/folders.h"

namespace scripts {

shell::Result script_trash(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(path, args.text("path"));
  auto moved = trash_script(path, home_folder());
  if (!moved) return std::unexpected(moved.error());
  return nullptr;
}

shell::Result note_trash(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(path, args.text("path"));
  auto moved = trash_note(path, home_folder());
  if (!moved) return std::unexpected(moved.error());
  return nullptr;
}

shell::Result workspace_migrate(const shell::Args&, const shell::CallContext&) {
  auto renamed = migrate_workspace(home_folder());
  if (!renamed) return std::unexpected(renamed.error());
  return *renamed;
}

}  // namespace scripts
