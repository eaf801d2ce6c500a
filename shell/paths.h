// Paths as text: the names a path is made of and its lexical
// normalisation. The one splitter and the one normaliser of the shell; no
// file is looked at.
//
// Uses: the scopes (shell/scope.cc) split patterns and paths and normalise
// what a call names; the walk below a scope's folder (shell/beneath.cc)
// takes the names under it; the path facility (shell/facilities/path.cc)
// builds Node's path.posix operations on `normalize_names`.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The names of a path in order, without the empty ones that doubled,
// leading or trailing slashes leave: "/a//b/" -> {"a", "b"}.
std::vector<std::string_view> split_path(std::string_view path);

// Names joined by "/", with no slash at either end.
std::string join_names(std::span<const std::string> names);

// The names of a path with "." and ".." resolved, joined by "/" with no
// slash at either end: "a/./b/../c" -> "a/c". A ".." that would climb above
// the first name is kept with `keep_above_start` ("../a", as a relative
// path needs) and dropped otherwise (as at the root).
std::string normalize_names(std::string_view path, bool keep_above_start);

// Lexical normalisation of an absolute path: no ".", "..", empty names or
// trailing "/"; ".." at the root stays at the root.
std::string normalize_absolute(std::string_view path);

}  // namespace shell
