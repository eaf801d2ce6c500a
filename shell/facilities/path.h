// The path facility: the system's named folders and the text operations on
// POSIX paths that the page calls as `path.<operation>`. The text operations
// behave as Node's `path.posix` does, so the UI's Node implementation of the
// shell can use `node:path` and agree with the app.
//
//   path.resolve_directory {directory: "AppData"|"Home"|...} -> folder
//   path.resolve {paths: [...]}        -> absolute, normalised path
//   path.normalize {path}              -> normalised path
//   path.join {paths: [...]}           -> joined, normalised path
//   path.dirname {path}                -> folder part
//   path.extname {path}                -> extension with its dot, or ""
//   path.basename {path, ext?}         -> last part (without `ext`)
//   path.is_absolute {path}            -> bool
//
// Uses: the facility table (shell/facilities.cc); the file facility resolves
// a call's `baseDir` with `named_folder`.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "shell/facility.h"

namespace shell::path {

// The folder a directory name stands for: "AppData", "AppConfig",
// "AppLocalData", "AppCache", "AppLog", "Resource", "Home" (from the
// process's path variables), "Data", "LocalData", "Config", "Cache",
// "State", "Temp", "Runtime", "Desktop", "Document", "Download", "Picture",
// "Audio", "Video", "Public", "Template" (the XDG folders).
std::expected<std::string, std::string> named_folder(std::string_view name);

// Node's path.posix operations.
namespace posix {
std::string normalize(std::string_view path);
std::string join(std::span<const std::string> parts);
std::string resolve(std::span<const std::string> parts, std::string_view cwd);
std::string dirname(std::string_view path);
std::string basename(std::string_view path, std::string_view ext = {});
std::string extname(std::string_view path);
bool is_absolute(std::string_view path);
}  // namespace posix

// Facility handlers: they answer at once.
void resolve_directory(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer);
void resolve(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer);
void normalize(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer);
void join(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer);
void dirname(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer);
void extname(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer);
void basename(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer);
void is_absolute(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer);

// The work of the handlers, for tests and for callers without a shell.
Result run(std::string_view operation, const Args& args);

}  // namespace shell::path
