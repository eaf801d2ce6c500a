/*
 * Turns an admitted path into an open parent folder plus a last name, and works on the object
 * through that pair. `place_of` and `make_parents` split the path below the scope's folder and go
 * down it without following links; `open_at` and `stat_at` then take the resulting `Place`.
 * `remove_tree` works from a folder descriptor in the same manner. Two process-wide flags choose
 * between one `openat2` call and a step per name.
 */
#include "shell/beneath.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <span>
#include <vector>

#include "shell/paths.h"

namespace shell {

namespace {

std::atomic<bool> g_by_names{false};
std::atomic<bool> g_no_openat2{false};  // the kernel said it has none

// `O_PATH` gives a descriptor that serves as a base for the *at calls without needing read
// permission. `O_DIRECTORY` matters beside `O_NOFOLLOW`: without it, `O_PATH` would open the link
// itself and succeed.
constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

// The names of `path` below `folder`.
std::vector<std::string> names_below(const std::string& folder, const std::string& path) {
  std::string_view rest(path);
  // Only a length is cut, so `path` must begin with `folder`: `/data/app` takes 9 characters off
  // `/data/app/logs/a.txt` and leaves `/logs/a.txt`.
  rest.remove_prefix(folder == "/" ? 1 : folder.size());
  std::vector<std::string> names;
  for (std::string_view name : split_path(rest)) names.emplace_back(name);
  return names;
}

// Whether the entry `name` in `folder` is a symbolic link.
bool is_link(int folder, const std::string& name) {
  struct stat st;
  return fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

// One name down, refusing a link.
std::expected<Fd, WalkError> step(int folder, const std::string& name) {
  Fd next(openat(folder, name.c_str(), kFolderFlags | O_NOFOLLOW));
  if (next) return next;
  const int err = errno;
  // The kernel may answer ENOTDIR for a link as well as for a plain file, so the entry is looked
  // at again to tell a refused link from an ordinary error.
  if ((err == ENOTDIR || err == ELOOP) && is_link(folder, name))
    return std::unexpected(WalkError{true, ELOOP});
  return std::unexpected(WalkError{false, err});
}

// The folder `names[0..count)` below `folder`, with no link on the way.
std::expected<Fd, WalkError> walk(Fd folder, const std::vector<std::string>& names, size_t count) {
  if (count == 0) return folder;
  if (!g_by_names && !g_no_openat2) {
    open_how how{};
    how.flags = kFolderFlags;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const std::string relative = join_names(std::span(names).first(count));
    // EAGAIN means that the kernel could not rule out a race with a rename. After eight tries the
    // loop below does the walk, without giving up `openat2` for later calls.
    for (int attempt = 0; attempt < 8; ++attempt) {
      long fd = syscall(SYS_openat2, folder.get(), relative.c_str(), &how, sizeof how);
      if (fd >= 0) return Fd(static_cast<int>(fd));
      if (errno == EAGAIN || errno == EINTR) continue;
      // Here the call itself is unavailable, or barred as by a sandbox filter, so the flag stays
      // set and later walks skip it.
      if (errno == ENOSYS || errno == EPERM || errno == E2BIG) {
        g_no_openat2 = true;
        break;
      }
      if (errno == ELOOP || errno == EXDEV) return std::unexpected(WalkError{true, ELOOP});
      return std::unexpected(WalkError{false, errno});
    }
  }
  // Each name is resolved from the folder just opened, so renaming a folder already passed cannot
  // redirect the rest.
  for (size_t i = 0; i < count; ++i) {
    auto next = step(folder.get(), names[i]);
    if (!next) return std::unexpected(next.error());
    folder = std::move(*next);
  }
  return folder;
}

std::expected<Fd, WalkError> open_folder(const std::string& path) {
  Fd fd(open(path.c_str(), kFolderFlags));
  if (!fd) return std::unexpected(WalkError{false, errno});
  return fd;
}

// The place of the scope's folder itself: in its parent, by its name.
std::expected<Place, WalkError> folder_place(const std::string& folder) {
  std::filesystem::path p(folder);
  // `/data/app` gives the parent `/data` and the name `app`; the root has no parent to name, so it
  // becomes `.` inside `/`.
  std::string parent = p.has_relative_path() ? p.parent_path().string() : "/";
  std::string name = p.has_relative_path() ? p.filename().string() : ".";
  auto fd = open_folder(parent);
  if (!fd) return std::unexpected(fd.error());
  return Place{std::move(*fd), std::move(name), true};
}

}  // namespace

std::expected<Place, WalkError> place_of(const AdmittedPath& path) {
  auto names = names_below(path.folder, path.path);
  if (names.empty()) return folder_place(path.folder);
  auto top = open_folder(path.folder);
  if (!top) return std::unexpected(top.error());
  // The last name is left out of the walk: it may not exist yet, and `open_at` or `stat_at` deals
  // with a link there.
  auto parent = walk(std::move(*top), names, names.size() - 1);
  if (!parent) return std::unexpected(parent.error());
  return Place{std::move(*parent), names.back(), false};
}

std::expected<Place, WalkError> make_parents(const AdmittedPath& path) {
  // The scope's folder and what lies above it are the configuration's, made
  // by their path; below it, one name at a time.
  std::error_code ec;
  std::filesystem::path top(path.folder);
  // When the object is the scope's folder itself, only its parent is made.
  std::filesystem::create_directories(path.path == path.folder ? top.parent_path() : top, ec);
  if (ec) return std::unexpected(WalkError{false, ec.value()});
  auto names = names_below(path.folder, path.path);
  if (names.empty()) return folder_place(path.folder);
  auto folder = open_folder(path.folder);
  if (!folder) return std::unexpected(folder.error());
  for (size_t i = 0; i + 1 < names.size(); ++i) {
    // EEXIST may also mean a file or a link; `step` then opens the name and refuses either one.
    if (mkdirat(folder->get(), names[i].c_str(), 0755) != 0 && errno != EEXIST)
      return std::unexpected(WalkError{false, errno});
    auto next = step(folder->get(), names[i]);
    if (!next) return std::unexpected(next.error());
    *folder = std::move(*next);
  }
  return Place{std::move(*folder), names.back(), false};
}

int open_at(const Place& place, int flags, mode_t mode) {
  if (place.scope_folder)
    return openat(place.folder.get(), place.name.c_str(), flags | O_CLOEXEC, mode);
  // The caller's flags are kept, but a link as the last name fails here, which closes the gap the
  // walk left.
  int fd = openat(place.folder.get(), place.name.c_str(), flags | O_CLOEXEC | O_NOFOLLOW, mode);
  // O_DIRECTORY meets a link as "not a folder": it is a link all the same.
  if (fd < 0 && errno == ENOTDIR && is_link(place.folder.get(), place.name)) errno = ELOOP;
  return fd;
}

int stat_at(const Place& place, struct stat& out) {
  return fstatat(place.folder.get(), place.name.c_str(), &out,
                 place.scope_folder ? 0 : AT_SYMLINK_NOFOLLOW);
}

int remove_tree(int folder, const std::string& name) {
  struct stat st;
  if (fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno;
  // `unlinkat` removes a link itself, not its target.
  if (!S_ISDIR(st.st_mode)) return unlinkat(folder, name.c_str(), 0) == 0 ? 0 : errno;
  // `O_NOFOLLOW` covers a folder swapped for a link since the check above.
  int fd = openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno;
  DIR* dir = fdopendir(fd);
  // On success `dir` owns `fd` and `closedir` closes it; only this failure path closes it by hand.
  if (!dir) {
    int err = errno;
    ::close(fd);
    return err;
  }
  int err = 0;
  // Names are collected first, because deleting while reading leaves it unspecified which entries
  // `readdir` still returns.
  std::vector<std::string> entries;
  while (dirent* e = readdir(dir)) {
    std::string entry = e->d_name;
    if (entry != "." && entry != "..") entries.push_back(std::move(entry));
  }
  // An entry already gone counts as removed. Other failures do not stop the remaining entries; the
  // first one is reported.
  for (const std::string& entry : entries)
    if (int r = remove_tree(dirfd(dir), entry); r != 0 && r != ENOENT && !err) err = r;
  closedir(dir);
  // Returning here keeps the real cause, which the removal of a folder that is not empty would
  // replace with ENOTEMPTY.
  if (err) return err;
  return unlinkat(folder, name.c_str(), AT_REMOVEDIR) == 0 ? 0 : errno;
}

// Applies to the whole process and to walks begun afterwards, until it is switched off again.
void walk_by_names(bool on) { g_by_names = on; }

}  // namespace shell
