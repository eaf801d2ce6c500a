/*
 * Builds the search PATH and looks up programs on it. The login shell's answer is cut out from
 * between markers, joined with the program's own PATH and kept in function-local statics, which
 * C++ initializes once even when threads race. Lookups split that PATH into folders and test the
 * files anew on each call.
 */
#include "shell/tool_lookup.h"

#include <pwd.h>
#include <unistd.h>

#include <filesystem>

#include "shell/program.h"
#include "shell/text.h"

namespace shell::tools {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process::env_text;

namespace {

// The shell prints its PATH between two markers, so that whatever its profile
// prints before or after is told apart from the answer.
constexpr std::string_view kMarker = "__TARNWICK_LOGIN_PATH__";

const std::optional<std::string>& cached_spawn_path() {
  // A failed answer is kept too: if the login shell gives none, the own PATH alone serves until
  // the process ends.
  static const std::optional<std::string> path = join_paths(login_path(), env_text("PATH"));
  return path;
}

bool regular_file(const fs::path& p) {
  std::error_code ec;
  // The overload with an error code does not throw, so a missing or unreadable entry simply counts
  // as no file.
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::string> first_file_in(const std::vector<std::string>& folders,
                                         std::string_view name) {
  for (const auto& folder : folders) {
    fs::path candidate = folder.empty() ? fs::path(name) : fs::path(folder) / name;
    if (!regular_file(candidate)) continue;
    if (candidate.is_relative()) {
      std::error_code ec;
      fs::path abs = fs::absolute(candidate, ec);
      // If the working folder cannot be determined, the relative path is returned as it is.
      if (!ec) candidate = abs;
    }
    return candidate.string();
  }
  return std::nullopt;
}

std::vector<std::string> path_folders(const std::optional<std::string>& path) {
  std::vector<std::string> folders;
  std::string_view rest = path ? std::string_view(*path) : std::string_view();
  for (;;) {
    size_t colon = rest.find(':');
    // Without a further colon the count is npos and takes the whole rest. "/a::/b" gives "/a", ""
    // and "/b".
    folders.emplace_back(rest.substr(0, colon));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return folders;
}

std::string login_shell() {
  if (auto shell = env_text("SHELL"); shell && !shell->empty()) return *shell;
  // getpwuid answers from storage that a later call may overwrite; returning a string copies the
  // name out.
  if (passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_shell && *pw->pw_shell) return pw->pw_shell;
  return "/bin/sh";
}

std::optional<std::string> ask_login_shell(const std::string& shell,
                                           const std::vector<std::string>& env,
                                           std::chrono::milliseconds limit) {
  std::string marker(kMarker);
  // `-l` makes the shell read its profile and `-c` runs the printf. PATH is passed as an argument
  // and not in the format, so a `%` in it is printed as it stands.
  process::Command command{
      shell, {"-lc", "printf '" + marker + "%s" + marker + "' \"$PATH\""}, env, ""};
  auto output = process::output_within(command, limit);
  if (!output) return std::nullopt;
  size_t begin = output->find(marker);
  if (begin == std::string::npos) return std::nullopt;
  begin += marker.size();
  // The search starts behind the first marker, or it would find that one again. Output that breaks
  // off before the second marker gives none instead of half a PATH.
  size_t end = output->find(marker, begin);
  if (end == std::string::npos) return std::nullopt;
  std::string_view path = trim(std::string_view(*output).substr(begin, end - begin));
  if (path.empty()) return std::nullopt;
  return std::string(path);
}

std::optional<std::string> login_path() {
  static const std::optional<std::string> path =
      ask_login_shell(login_shell(), process::current_environment(), 5s);
  return path;
}

std::optional<std::string> join_paths(const std::optional<std::string>& login,
                                      const std::optional<std::string>& own) {
  if (login && own) return *login + ":" + *own;
  if (login) return login;
  return own;
}

std::optional<std::string> spawn_path() { return cached_spawn_path(); }

std::optional<std::string> find_tool_on(const std::optional<std::string>& path,
                                        std::string_view name) {
  return first_file_in(path_folders(path), name);
}

std::optional<std::string> find_tool(std::string_view name) {
  return find_tool_on(spawn_path(), name);
}

bool valid_tool_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

const std::string& search_path() {
  static const std::string path = spawn_path().value_or("");
  return path;
}

std::optional<std::string> tool_path(std::string_view name) {
  // The name is tested before it is joined to a folder, so one with a slash, such as "../sh",
  // cannot lead out of the search folders.
  if (!valid_tool_name(name)) return std::nullopt;
  return find_tool(name);
}

}  // namespace shell::tools
