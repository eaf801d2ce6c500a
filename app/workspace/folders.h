// Moves in the user's workspace that the page's file access may not make:
// a script folder or a review note (with its screenshots) to the Trash,
// and the old workspace folder's one-time rename to the Studio folder.
// Every path is checked in its canonical form against the Studio folder.
//
// Uses: the `script_trash`, `note_trash` and `workspace_migrate` commands
// (app/workspace/commands.h) and their tests.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scripts {

inline constexpr std::string_view kStudioFolder = "Tarnwick Studio";
inline constexpr std::string_view kOldFolder = "Tarnwick Scripts";

// The user's home folder: HOME, else the user database; none when unknown.
std::optional<std::string> home_folder();

// The canonical script folder `path` (<Studio>/<site>/<script> holding a
// tarnwick.json file), or the refusal.
std::expected<std::string, std::string> checked_script(std::string_view path,
                                                       const std::optional<std::string>& home);

// The canonical note file `path` (<Studio>/<site>/notes/<day>/<id>.json)
// followed by its screenshots (<id>-*.png beside it), or the refusal.
std::expected<std::vector<std::string>, std::string> note_targets(
    std::string_view path, const std::optional<std::string>& home);

// Moves one path to the user's Trash through GIO, or the facility's error text.
std::expected<void, std::string> move_to_trash(const std::string& path);
using TrashMove = std::function<std::expected<void, std::string>(const std::string&)>;

// Moves `paths` to the user's Trash as one: when one of them fails, those
// already moved are put back where they were and the answer is "Couldn't
// move it to the Trash: <reason>". `move` moves one path (tests fail one).
std::expected<void, std::string> trash(const std::vector<std::string>& paths,
                                       const TrashMove& move = move_to_trash);

std::expected<void, std::string> trash_script(std::string_view path,
                                              const std::optional<std::string>& home);
std::expected<void, std::string> trash_note(std::string_view path,
                                            const std::optional<std::string>& home);

// Renames <home>/Tarnwick Scripts to <home>/Tarnwick Studio when the old
// folder exists and nothing is at the new name; true when it did.
std::expected<bool, std::string> migrate_workspace(const std::optional<std::string>& home);

}  // namespace scripts
