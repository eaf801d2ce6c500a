// The file facility: the page's file operations, `fs.<operation>`, each
// bounded by the scopes of its grants plus the facility's global scope (see
// shell/scope.h for how paths are matched). The work runs on the runtime's
// blocking pool.
//
// Every operation names its file `path` (`oldPath`/`newPath` for rename,
// `fromPath`/`toPath` for copy), absolute, or relative to `baseDir`, a
// directory name of the path facility ("AppData", "Home", ...).
//
// Each path is opened from the folder of the scope entry that admits it,
// with no symbolic link followed below that folder (shell/beneath.h): an
// operation through a link, or on a link it would follow (a read, a write,
// stat, exists), is refused as a forbidden path; lstat, listings, rename
// and remove take a link as itself.
//
// Bytes cross the bridge as Base64 text, both ways: `fs.read_file` answers
// it and `fs.write_file` takes it in `data`. Text is UTF-8; a file that is
// not UTF-8 is refused by `fs.read_text_file` (read it as bytes).
//
//   fs.read_text_file {path}                -> text
//   fs.read_file {path, offset?, length?}   -> Base64 text; with `offset` or
//        `length`, at most `length` bytes (default and most kMaxFileBytes)
//        from `offset` (default 0): a large file read in parts
//   fs.write_text_file {path, data, append?, create?}
//   fs.write_file {path, data: Base64, append?, create?}
//        a whole-file write (or an append); `create` (default true) makes
//        a missing file
//   fs.sha256 {path, offset?, length?}      -> hex text: the SHA-256 of the
//        file's bytes on disk (at most `length` of them from `offset`),
//        read in parts: any size, never held whole; a file written in
//        parts is checked against the hash of what was handed over without
//        reading it back onto the page
//   fs.exists {path}                        -> bool
//   fs.mkdir {path, recursive?}             (recursive: missing parents too)
//   fs.read_dir {path}                      -> [{name, isDirectory, isFile, isSymlink}]
//   fs.remove {path, recursive?}            (a link itself, never its target)
//   fs.stat {path}, fs.lstat {path}         -> {isFile, isDirectory, isSymlink,
//        size, mtime, atime, birthtime (ms or null), readonly, mode, uid, gid,
//        dev, ino, nlink, rdev, blksize, blocks}
//   fs.rename {oldPath, newPath}
//   fs.copy_file {fromPath, toPath}
//   fs.truncate {path, len?}
//
// Reads and writes hold the whole file in memory and refuse files larger
// than `kMaxFileBytes`; a read in parts holds only its part. The granted
// operations on open files and streams (open, create, read, write, seek,
// fstat, ftruncate, read_text_file_lines, read_text_file_lines_next, watch,
// unwatch) have no handler: the bridge answers them "... is not available".
//
// Uses: the facility table (shell/facilities.cc).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "shell/facility.h"

namespace shell::fs {

inline constexpr size_t kMaxFileBytes = 48u << 20;

void read_text_file(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void read_file(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void write_text_file(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void write_file(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
// `fs.write_file` with its bytes given apart from its arguments (path,
// append?, create?): the own-page scheme's byte path for a large write.
void write_bytes(Shell&, const Args&, std::string bytes, const FacilityCall&, FacilityAnswer);
void sha256(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void exists(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void mkdir(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void read_dir(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void remove(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void stat(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void lstat(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void rename(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void copy_file(Shell&, const Args&, const FacilityCall&, FacilityAnswer);
void truncate(Shell&, const Args&, const FacilityCall&, FacilityAnswer);

}  // namespace shell::fs
