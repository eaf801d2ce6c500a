// Opening what the file scope admitted: a checked path is reached from the
// folder of the scope entry that admits it, one name at a time through open
// folder descriptors, and a symbolic link anywhere below that folder is
// refused. So the file an operation opens, writes, renames, removes or lists
// is the one the path's text named when it was checked, whatever is renamed
// or swapped for a link meanwhile.
//
// The walk is one `openat2` with RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS
// where the kernel has it, otherwise an `openat` with O_NOFOLLOW per name.
// The scope's folder itself (the Studio folder, the app data folder) is
// opened as configured, following links in its own path; it is the
// object's parent that is reached by the walk, and the object is then
// opened with the *at calls, O_NOFOLLOW unless it is the scope's folder.
//
// Uses: the file facility (shell/facilities/fs.cc) for every operation.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <expected>
#include <string>

#include "shell/fd.h"
#include "shell/scope.h"

namespace shell {

// Why a place could not be reached: a symbolic link on the way (`link`), or
// the system's error number.
struct WalkError {
  bool link = false;
  int error = 0;
};

// The place of an operation's object: the folder that holds it, reached
// without links, and its name there.
struct Place {
  Fd folder;
  std::string name;
  bool scope_folder = false;  // the object is the scope's folder itself
};

std::expected<Place, WalkError> place_of(const AdmittedPath& path);

// Opens the object (flags as for open(2)); a link in its place fails with
// ELOOP, unless the object is the scope's folder.
int open_at(const Place& place, int flags, mode_t mode = 0);

// Reads the object's metadata, of a link in its place as the link itself
// (the scope's folder is followed, as when it is opened).
int stat_at(const Place& place, struct stat& out);

// The object's place once the missing folders up to it are made (the folder
// itself is not made); links on the way are refused as by `place_of`.
std::expected<Place, WalkError> make_parents(const AdmittedPath& path);

// Removes `name` in `folder` and, for a folder, everything in it, never
// following a link; answers 0 or an error number.
int remove_tree(int folder, const std::string& name);

// For tests: walk name by name even where the kernel has openat2.
void walk_by_names(bool on);

}  // namespace shell
