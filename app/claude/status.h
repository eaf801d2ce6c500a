// What can be known about Claude Code on this computer without starting a
// session: where it is, its version, the sign-in, the browser extension with
// its native messaging host, and the two plug-ins the program works with.
//
// Uses: the `claude_status` command, which the UI's Claude readiness reads.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"

namespace studio::claude {

using json = nlohmann::json;

// A Chromium-family browser: its name and its data folder under the user's
// configuration folder.
struct Browser {
  std::string_view name;
  std::string_view folder;
};

// The browsers scanned for the extension, in scan order.
std::span<const Browser> browsers();

// Where the browsers keep their data: XDG_CONFIG_HOME when it is an absolute
// path, else ~/.config; none without HOME.
std::optional<std::filesystem::path> browser_root();

// The profile folder names of a browser ("Default", "Profile <n>"), in listing
// order; when the folder cannot be listed, "Default" and "Profile 1" to
// "Profile 30" to be probed one by one.
std::vector<std::string> profile_folders(const std::filesystem::path& browser_folder);

// {host, extension, foundIn, browsers, unreadable} for the browsers under `root`.
json chrome_status(const std::optional<std::filesystem::path>& root);

// {installed, version, enabled} for the entry `id` of a plug-in list, or null
// when the list is not an array.
json plugin_from(const json& list, std::string_view id);

// The inputs of one status check, so that tests can point it anywhere.
struct StatusInputs {
  std::optional<std::string> claude;  // the located executable
  std::optional<std::string> path;    // PATH for the queries
  std::optional<std::filesystem::path> browser_root;
};

StatusInputs process_status_inputs();

// The `ClaudeStatus` object.
json status(const StatusInputs& inputs);

// Command `claude_status` {} -> the status object. Never fails.
shell::Result status_command(const shell::Args& args, const shell::CallContext& context);

}  // namespace studio::claude
