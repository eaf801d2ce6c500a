// Which Claude Code conversations can be picked up again: Claude Code keeps
// a conversation only once something was said in it, as a transcript file
// `<id>.jsonl` in the folder of its working folder under its projects
// folder; a session opened and left without a prompt leaves none.
//
// Uses: the `claude_kept` command, which the conversations dialog asks
// before it offers to continue one.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace studio::claude {

// Claude Code's projects folder: CLAUDE_CONFIG_DIR/projects when that is an
// absolute path, else ~/.claude/projects; none without HOME.
std::optional<std::filesystem::path> projects_root();

// The name of a working folder's folder there: every character but an ASCII
// letter or digit becomes "-" (one a UTF-16 unit, as Claude Code counts).
// Claude Code cuts a name longer than 200 at 200 and adds "-" and a hash of
// its own; `kept` matches such names by that start.
std::string project_folder(std::string_view cwd);

// Whether the conversation `id` started in `cwd` has a transcript under `root`.
bool kept(const std::filesystem::path& root, std::string_view cwd, std::string_view id);

// Command `claude_kept` {conversations: [{id, cwd}, ...]} -> the ids of those
// that have a transcript, in the given order. At most 200 entries; an id
// that is not 1 to 64 hexadecimal digits and "-" is never kept.
shell::Result kept_command(const shell::Args& args, const shell::CallContext& context);

}  // namespace studio::claude
