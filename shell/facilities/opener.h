// The opener: addresses in the default browser (or a named application),
// files and folders with their default application or the named editor, and
// items shown in the file manager. Every address and path is checked against
// the call's scope entries and the opener's global scope first, with the
// matchers of shell/scope.h.
//
// Uses: the sign-in in the browser, documentation links, a site's pages and
// its local dev server, project folders in the editor, reports and notes
// shown in their folder.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>

#include "shell/facility.h"

namespace shell::opener {

// `path` absolute and without "." and ".." components, or the error.
std::expected<std::string, std::string> normal_path(const std::string& path);

// Whether opening `url` (or `path`) with `app` (none: the default
// application) is admitted by `scopes` and the opener's global scope; the
// error is the refusal text.
std::expected<void, std::string> check_url(const ScopeSet& scopes, const std::string& url,
                                           const std::optional<std::string>& app);
std::expected<void, std::string> check_path(const ScopeSet& scopes, const std::string& path,
                                            const std::optional<std::string>& app);

// The path to open or show for a path the page names: normalised, admitted
// as named and again with its symbolic links resolved (a link in an
// admitted folder to a file that is not admitted is refused), and that
// resolved path is the one handed on; an item that does not exist is an
// error too.
std::expected<std::string, std::string> path_to_open(const ScopeSet& scopes,
                                                     const std::string& path,
                                                     const std::optional<std::string>& app);

// Refuses a program: a regular file with an execute bit, or of an executable
// or launcher type (an ELF file, a script, a desktop entry).
std::expected<void, std::string> refuse_program(const std::string& path);

std::span<const Facility> facilities();

}  // namespace shell::opener
