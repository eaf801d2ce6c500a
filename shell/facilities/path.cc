/*
 * Answers path questions for the page: where a named folder lies, and what a POSIX path becomes
 * when joined, split or normalised. A facility handler hands its operation's name to `run`, which
 * finds the matching entry in a table; that entry unpacks the arguments and calls `named_folder`
 * or a function in `posix`. Failures travel back as the error text of a `std::expected`. Of the
 * text operations, `path.resolve` is the one that depends on the process, through its current
 * folder.
 */
#include "shell/facilities/path.h"

#include <glib.h>

#include <utility>
#include <vector>

#include "shell/gobject.h"
#include "shell/identity.h"
#include "shell/paths.h"
#include "shell/scope.h"

namespace shell::path {

namespace {

struct Variable {
  std::string_view directory, variable;
};
constexpr Variable kAppFolders[] = {
    {"AppData", "$APPDATA"},   {"AppConfig", "$APPCONFIG"}, {"AppLocalData", "$APPLOCALDATA"},
    {"AppCache", "$APPCACHE"}, {"AppLog", "$APPLOG"},       {"Resource", "$RESOURCE"},
    {"Home", "$HOME"},
};

struct Special {
  std::string_view directory;
  GUserDirectory which;
};
// These folders sit apart from the application's own because GLib may have no value for them,
// which `named_folder` must turn into an error.
constexpr Special kSpecial[] = {
    {"Desktop", G_USER_DIRECTORY_DESKTOP},     {"Document", G_USER_DIRECTORY_DOCUMENTS},
    {"Download", G_USER_DIRECTORY_DOWNLOAD},   {"Picture", G_USER_DIRECTORY_PICTURES},
    {"Audio", G_USER_DIRECTORY_MUSIC},         {"Video", G_USER_DIRECTORY_VIDEOS},
    {"Public", G_USER_DIRECTORY_PUBLIC_SHARE}, {"Template", G_USER_DIRECTORY_TEMPLATES},
};

std::expected<std::string, std::string> path_arg(const Args& args) { return args.text("path"); }

// One bad element fails the whole list: ["a", 1] gives an error, not "a" alone. An empty array is
// accepted and gives an empty vector.
std::expected<std::vector<std::string>, std::string> paths_arg(const Args& args) {
  const json& raw = args.raw();
  // Arguments that are not an object take the same way out as a missing key, so both get the same
  // message.
  auto it = raw.is_object() ? raw.find("paths") : raw.end();
  if (it == raw.end() || !it->is_array())
    return std::unexpected(args.error("paths", "an array of strings"));
  std::vector<std::string> out;
  for (const json& p : *it) {
    if (!p.is_string()) return std::unexpected(args.error("paths", "an array of strings"));
    out.push_back(p.get<std::string>());
  }
  return out;
}

// GLib hands over a string that the caller must free. `cwd` holds it until the return has copied
// the text.
std::string current_dir() {
  GStr cwd(g_get_current_dir());
  return cwd.get();
}

Result run_resolve_directory(const Args& args) {
  SHELL_TRY(name, args.text("directory"));
  SHELL_TRY(folder, named_folder(name));
  return json(folder);
}

Result run_resolve(const Args& args) {
  SHELL_TRY(paths, paths_arg(args));
  return json(posix::resolve(paths, current_dir()));
}

Result run_normalize(const Args& args) {
  SHELL_TRY(p, path_arg(args));
  return json(posix::normalize(p));
}

Result run_join(const Args& args) {
  SHELL_TRY(paths, paths_arg(args));
  return json(posix::join(paths));
}

Result run_dirname(const Args& args) {
  SHELL_TRY(p, path_arg(args));
  return json(posix::dirname(p));
}

Result run_extname(const Args& args) {
  SHELL_TRY(p, path_arg(args));
  return json(posix::extname(p));
}

Result run_basename(const Args& args) {
  SHELL_TRY(p, path_arg(args));
  // An absent `ext` becomes an empty suffix, for which `basename` strips nothing.
  SHELL_TRY(ext, args.opt_text("ext"));
  return json(posix::basename(p, ext.value_or("")));
}

Result run_is_absolute(const Args& args) {
  SHELL_TRY(p, path_arg(args));
  return json(posix::is_absolute(p));
}

struct Operation {
  std::string_view name;
  Result (*run)(const Args&);
};
// Each name must equal "path." plus the name of a handler made by PATH_HANDLER. A mismatch still
// compiles and shows up at run time as the error from `run`.
constexpr Operation kOperations[] = {
    {"path.resolve_directory", run_resolve_directory},
    {"path.resolve", run_resolve},
    {"path.normalize", run_normalize},
    {"path.join", run_join},
    {"path.dirname", run_dirname},
    {"path.extname", run_extname},
    {"path.basename", run_basename},
    {"path.is_absolute", run_is_absolute},
};

}  // namespace

// Names are compared exactly, case included, so "appdata" falls through all the groups to the last
// error, which lists what is accepted.
std::expected<std::string, std::string> named_folder(std::string_view name) {
  for (const Variable& v : kAppFolders) {
    if (v.directory != name) continue;
    // The variables are fetched on each call, so a change to them shows in the next lookup. A
    // known name without a value gets its own error, distinct from that of an unknown name.
    PathVariables vars = path_variables();
    auto it = vars.find(v.variable);
    if (it == vars.end())
      return std::unexpected("the folder " + std::string(name) + " is not known");
    return it->second;
  }
  auto xdg = [](const char* dir) { return normalize_absolute(dir); };
  auto base = [](BaseFolder which) { return normalize_absolute(base_folder(which)); };
  if (name == "Data" || name == "LocalData") return base(BaseFolder::data);
  if (name == "Config") return base(BaseFolder::config);
  if (name == "Cache") return base(BaseFolder::cache);
  if (name == "State") return base(BaseFolder::state);
  if (name == "Temp") return xdg(g_get_tmp_dir());
  if (name == "Runtime") return xdg(g_get_user_runtime_dir());
  for (const Special& s : kSpecial) {
    if (s.directory != name) continue;
    const char* dir = g_get_user_special_dir(s.which);
    // GLib returns null for a user folder that is not configured, so this test must come before
    // the pointer is used as text.
    if (!dir)
      return std::unexpected("the folder " + std::string(name) + " is not set on this system");
    return xdg(dir);
  }
  return std::unexpected("unknown directory `" + std::string(name) +
                         "`: expected AppData, AppConfig, AppLocalData, AppCache, AppLog, "
                         "Resource, Home, Data, LocalData, Config, Cache, State, Temp, Runtime, "
                         "Desktop, Document, Download, Picture, Audio, Video, Public or Template");
}

namespace posix {

bool is_absolute(std::string_view path) { return path.starts_with('/'); }

// The slashes at both ends are noted first and put back last, because `normalize_names` returns
// the names without them. "a//../..//b/" is relative with a trailing slash: the names give "../b"
// and the result is "../b/".
std::string normalize(std::string_view path) {
  if (path.empty()) return ".";
  const bool absolute = path.front() == '/';
  const bool trailing = path.back() == '/';
  std::string out = normalize_names(path, !absolute);
  // No names are left. "///" gives "/", and a relative path gives "./" or "." depending on its
  // last character.
  if (out.empty()) {
    if (absolute) return "/";
    return trailing ? "./" : ".";
  }
  if (trailing) out += '/';
  return absolute ? "/" + out : out;
}

std::string join(std::span<const std::string> parts) {
  std::string joined;
  for (const std::string& p : parts) {
    // Skipping empty parts keeps {"a", ""} as "a"; otherwise the added slash would survive as a
    // trailing one. An absolute part does not start afresh here: {"/a", "/b"} gives "/a/b", where
    // `resolve` gives "/b".
    if (p.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += p;
  }
  return joined.empty() ? "." : normalize(joined);
}

// Builds the path from right to left and stops at the first absolute part. With "a", "/b", "../c/"
// the text grows from "../c//" to "/b/../c//" and gives "/c"; neither "a" nor `cwd` is reached.
std::string resolve(std::span<const std::string> parts, std::string_view cwd) {
  std::string resolved;
  bool absolute = false;
  // Inside the loop `i` runs from parts.size() down to 0. Position 0 stands for `cwd`, so part `i`
  // is parts[i - 1].
  for (size_t i = parts.size() + 1; i-- > 0 && !absolute;) {
    std::string_view p = i > 0 ? std::string_view(parts[i - 1]) : cwd;
    if (p.empty()) continue;
    resolved = std::string(p) + "/" + resolved;
    absolute = p.front() == '/';
  }
  // A trailing slash is not put back, unlike in `normalize`. The result is relative only if `cwd`
  // is empty or relative too.
  std::string out = normalize_names(resolved, !absolute);
  if (absolute) return "/" + out;
  return out.empty() ? "." : out;
}

// Looks from the end for the slash before the last name, passing over trailing slashes until a
// name character is seen. Inner runs of slashes stay: "/a//b//" is cut at index 3 and gives "/a/".
std::string dirname(std::string_view path) {
  if (path.empty()) return ".";
  const bool root = path.front() == '/';
  size_t end = std::string_view::npos;
  bool matched_slash = true;
  // Stopping at index 1 leaves the leading slash to `root` and keeps the unsigned index from
  // wrapping below 0.
  for (size_t i = path.size() - 1; i >= 1; --i) {
    if (path[i] == '/') {
      if (!matched_slash) {
        end = i;
        break;
      }
    } else {
      matched_slash = false;
    }
  }
  if (end == std::string_view::npos) return root ? "/" : ".";
  // For "//a" the slash found is at index 1, and the plain cut would give "/" where Node answers
  // "//".
  if (root && end == 1) return "//";
  return std::string(path.substr(0, end));
}

std::string basename(std::string_view path, std::string_view ext) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // The loop above leaves at least one character, so a path of slashes alone arrives here as "/"
  // and has no last name.
  if (path == "/") return "";
  size_t slash = path.rfind('/');
  std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (!ext.empty() && base.size() > ext.size() && base.ends_with(ext))
    base.remove_suffix(ext.size());
  return std::string(base);
}

std::string extname(std::string_view path) {
  std::string base = basename(path);
  size_t dot = base.rfind('.');
  // A leading dot marks a hidden name, not an extension, so ".bashrc" gives "". The last dot of
  // ".." is at index 1, hence its own test; "a." gives ".".
  if (dot == std::string::npos || dot == 0 || base == "..") return "";
  return base.substr(dot);
}

}  // namespace posix

Result run(std::string_view operation, const Args& args) {
  for (const Operation& op : kOperations)
    if (op.name == operation) return op.run(args);
  return std::unexpected(std::string(operation) + " is not a path operation");
}

// Each handler calls `answer` once, before it returns. The handlers share names with the functions
// in `posix`, and that inner namespace keeps the two sets apart.
#define PATH_HANDLER(fn)                                                          \
  void fn(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer) { \
    answer(run("path." #fn, args));                                               \
  }
PATH_HANDLER(resolve_directory)
PATH_HANDLER(resolve)
PATH_HANDLER(normalize)
PATH_HANDLER(join)
PATH_HANDLER(dirname)
PATH_HANDLER(extname)
PATH_HANDLER(basename)
PATH_HANDLER(is_absolute)
#undef PATH_HANDLER

}  // namespace shell::path
