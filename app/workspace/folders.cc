/*
 * Turns a caller's path into a checked canonical one, then moves it to the Trash or refuses it.
 * Both checks resolve the Studio folder and the path before comparing them, so links and `..` are
 * settled before the depth is counted. A note expands to a list of files, which `trash` moves one
 * by one and renames back from the home Trash when a later move fails. No state is kept between
 * calls: what a move added is found by listing the Trash's info folder before and after it.
 */
#include "app/workspace/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <set>

#include <gio/gio.h>

#include "shell/gobject.h"

namespace scripts {

namespace {

constexpr std::string_view kUnknownPath = "unknown path";
constexpr std::string_view kNotScript = "That isn't a script's folder.";
constexpr std::string_view kNotNote = "That isn't a review note.";

// realpath needs the whole path to exist, so a missing file gives none, just as an empty path
// does.
std::optional<std::string> canonical(const std::string& path) {
  if (path.empty()) return std::nullopt;
  char buf[PATH_MAX];
  if (!::realpath(path.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

// The components of `path` below `root` (both canonical), or none when it
// is not strictly inside.
std::optional<std::vector<std::string>> below(const std::string& root, const std::string& path) {
  // The closing slash keeps a sibling such as /h/Studio2 from counting as inside /h/Studio; the
  // root `/` already ends in one.
  std::string prefix = root == "/" ? "/" : root + "/";
  if (path.size() <= prefix.size() || path.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  std::vector<std::string> parts;
  // With root /h/S and path /h/S/shop/cart the rest is `shop/cart`, which gives {shop, cart}; the
  // last part has no slash after it and ends the loop.
  std::string_view rest = std::string_view(path).substr(prefix.size());
  while (!rest.empty()) {
    size_t slash = rest.find('/');
    parts.emplace_back(rest.substr(0, slash));
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

bool is_regular(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// lstat makes a dangling link count as something there, so that putting a file back doesn't
// replace it.
bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The user's home Trash (the freedesktop layout GIO writes: files/ and info/).
std::string home_trash() { return std::string(g_get_user_data_dir()) + "/Trash"; }

// Names lose the 10 characters of `.trashinfo`, which leaves the name the same entry has under
// files/. A Trash that doesn't exist yet gives an empty set.
std::set<std::string> trash_entries(const std::string& trash) {
  std::set<std::string> names;
  if (DIR* d = ::opendir((trash + "/info").c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string name = e->d_name;
      if (name.ends_with(".trashinfo")) names.insert(name.substr(0, name.size() - 10));
    }
    ::closedir(d);
  }
  return names;
}

// The original path an info file records ("Path=", URI-escaped), or empty.
std::string trashed_from(const std::string& info) {
  std::ifstream in(info);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.starts_with("Path=")) continue;
    // Skips the 5 characters of `Path=`. A broken escape gives null, which becomes an empty path
    // and so matches no moved file.
    char* raw = g_uri_unescape_string(line.c_str() + 5, nullptr);
    std::string path = raw ? raw : "";
    g_free(raw);
    return path;
  }
  return {};
}

// The name of `path`'s entry among the ones the last move added, or empty.
std::string entry_of(const std::string& trash, const std::set<std::string>& before,
                     const std::string& path) {
  // Both tests are needed: an older entry may record the same path from an earlier deletion, and
  // another program may add an entry for a different path during the move.
  for (const auto& name : trash_entries(trash))
    if (!before.contains(name) && trashed_from(trash + "/info/" + name + ".trashinfo") == path)
      return name;
  return {};
}

}  // namespace

std::optional<std::string> home_folder() {
  // A HOME that is set but empty counts as unset and falls through to the user database.
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf answers -1 when it has no limit to give; the buffer is 16384 bytes then.
  std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd pw, *found = nullptr;
  // A user without an entry gives 0 with `found` left null, so the return value alone doesn't
  // prove success.
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found &&
      found->pw_dir && *found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

std::expected<std::string, std::string> checked_script(std::string_view path,
                                                       const std::optional<std::string>& home) {
  if (!home || home->empty()) return std::unexpected(std::string(kUnknownPath));
  auto root = canonical(*home + "/" + std::string(kStudioFolder));
  auto dir = canonical(std::string(path));
  if (!root || !dir) return std::unexpected(std::string(kNotScript));
  // Exactly two parts are a site and a script: `shop/cart` passes, `shop` and `shop/cart/deeper`
  // don't.
  auto parts = below(*root, *dir);
  if (!parts || parts->size() != 2 || !is_regular(*dir + "/tarnwick.json"))
    return std::unexpected(std::string(kNotScript));
  return *dir;
}

std::expected<std::vector<std::string>, std::string> note_targets(
    std::string_view path, const std::optional<std::string>& home) {
  if (!home || home->empty()) return std::unexpected(std::string(kUnknownPath));
  auto root = canonical(*home + "/" + std::string(kStudioFolder));
  auto file = canonical(std::string(path));
  if (!root || !file) return std::unexpected(std::string(kNotNote));
  auto parts = below(*root, *file);
  // The four parts are site, `notes`, day and file name; site and day are held to their place
  // only, not to a format.
  if (!parts || parts->size() != 4 || (*parts)[1] != "notes")
    return std::unexpected(std::string(kNotNote));
  const std::string& name = (*parts)[3];
  // `.json` is 5 characters long, so a file with nothing before the extension is refused and the
  // stem below is never empty.
  if (name.size() <= 5 || !name.ends_with(".json") || !is_regular(*file))
    return std::unexpected(std::string(kNotNote));

  // The note comes first, so when it can't be moved no screenshot has been touched.
  std::vector<std::string> targets{*file};
  std::string stem = name.substr(0, name.size() - 5);
  std::string folder = file->substr(0, file->size() - name.size() - 1);
  // A folder that can't be listed leaves the note alone in the list rather than refusing it.
  if (DIR* d = ::opendir(folder.c_str())) {
    std::vector<std::string> shots;
    while (dirent* e = ::readdir(d)) {
      std::string entry = e->d_name;
      // The 1 is the dash and the 4 is `.png`, so something must stand between them: for stem `a`,
      // `a-1.png` (7 > 6) goes along and `a-.png` (6) stays. The dash also leaves out files of a
      // longer id that begins the same way.
      if (entry.size() > stem.size() + 1 + 4 && entry.starts_with(stem + "-") &&
          entry.ends_with(".png"))
        shots.push_back(folder + "/" + entry);
    }
    ::closedir(d);
    // readdir gives no fixed order; sorting makes the order of the moves the same each time.
    std::sort(shots.begin(), shots.end());
    targets.insert(targets.end(), shots.begin(), shots.end());
  }
  return targets;
}

std::expected<void, std::string> move_to_trash(const std::string& path) {
  shell::GRef<GFile> file(g_file_new_for_path(path.c_str()));
  shell::GErr error;
  if (!g_file_trash(file.get(), nullptr, error.out()))
    return std::unexpected(error ? error.message() : std::string("unknown error"));
  return {};
}

std::expected<void, std::string> trash(const std::vector<std::string>& paths,
                                       const TrashMove& move) {
  // GIO moves one file at a time and doesn't say where it put it: each entry
  // is found as the one the move added to the home Trash, to be put back.
  const std::string bin = home_trash();
  std::vector<std::pair<std::string, std::string>> moved;  // path, its Trash entry
  for (const auto& path : paths) {
    // Listed again for each path, because every move may add an entry and only this one's may
    // match.
    auto before = trash_entries(bin);
    auto done = move(path);
    if (done) {
      // The entry may be empty, for instance when GIO uses the Trash of another filesystem. The
      // path is still recorded, so that a later failure reports it as left in the Trash.
      moved.emplace_back(path, entry_of(bin, before, path));
      continue;
    }
    std::string message = "Couldn't move it to the Trash: " + done.error();
    bool kept = false;
    for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
      const auto& [from, entry] = *it;
      std::string file = bin + "/files/" + entry;
      // The info file goes only once its file is back, so an entry that stays in the Trash stays
      // complete. Whatever now stands at the old path blocks the put-back, as rename could replace
      // it.
      if (!entry.empty() && !exists(from) && ::rename(file.c_str(), from.c_str()) == 0)
        ::unlink((bin + "/info/" + entry + ".trashinfo").c_str());
      else
        kept = true;
    }
    if (kept) message += " Some of its files are in the Trash.";
    return std::unexpected(message);
  }
  return {};
}

std::expected<void, std::string> trash_script(std::string_view path,
                                              const std::optional<std::string>& home) {
  auto dir = checked_script(path, home);
  if (!dir) return std::unexpected(dir.error());
  // A script is a single path, so a failed move has nothing earlier to put back.
  return trash({*dir});
}

std::expected<void, std::string> trash_note(std::string_view path,
                                            const std::optional<std::string>& home) {
  auto targets = note_targets(path, home);
  if (!targets) return std::unexpected(targets.error());
  return trash(*targets);
}

// An unknown home is the only error. Every other reason not to rename, a failed rename included,
// answers false, so the call can be repeated.
std::expected<bool, std::string> migrate_workspace(const std::optional<std::string>& home) {
  if (!home || home->empty()) return std::unexpected(std::string(kUnknownPath));
  std::string old_dir = *home + "/" + std::string(kOldFolder);
  std::string new_dir = *home + "/" + std::string(kStudioFolder);
  struct stat st;
  // lstat doesn't follow links, so a link at the old name is not taken for the folder and stays
  // where it is.
  if (::lstat(old_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  // ENOENT alone shows that the new name is free; another failure, such as a denied lookup, counts
  // as taken.
  if (::lstat(new_dir.c_str(), &st) == 0 || errno != ENOENT) return false;
  // Never replaces what appeared at the new name meanwhile (an empty folder
  // would be replaced by a plain rename).
  return ::renameat2(AT_FDCWD, old_dir.c_str(), AT_FDCWD, new_dir.c_str(), RENAME_NOREPLACE) == 0;
}

}  // namespace scripts
