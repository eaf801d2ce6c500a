// Finding the Claude Code executable and asking it short questions, and the
// `tool_path` command over the PATH lookup of shell/tool_lookup.
//
// Uses: the Claude commands, and the command table (`tool_path`).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"

namespace studio::claude {

// The Claude Code executable: the search PATH, then ~/.local/bin and
// ~/.claude/local (when HOME is set), then a few fixed folders.
std::optional<std::string> locate();
std::optional<std::string> locate_on(const std::optional<std::string>& path,
                                     const std::optional<std::string>& home);

// Runs `program` with `args`, PATH set to `path` when known, for at most 15
// seconds, and answers its standard output (see `output_within`).
std::optional<std::string> claude_output(const std::string& program,
                                         const std::vector<std::string>& args,
                                         const std::optional<std::string>& path);

// Command `tool_path` {name} -> the tool's path, or null. Never fails.
shell::Result tool_path_command(const shell::Args& args, const shell::CallContext& context);

}  // namespace studio::claude
