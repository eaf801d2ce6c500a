/*
 * Readies a profile folder, starts the browser on it, reads the DevTools address from a line of
 * its output, and clears away a browser that still holds the profile. `launch` creates the folder,
 * then edits the preferences, and spawns last, so the edit is on disk before the browser runs. It
 * does not look at the lock: a caller that needs the profile free calls `free_profile` first. That
 * relies on `holders`, which compares the lock with the host name and /proc before a signal is
 * sent. No state is kept between calls.
 */
#include "app/review/browser/launch.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "shell/text.h"

namespace browser {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;
using shell::read_file;
using shell::trim;

// Writes through a temporary file in the same folder and a rename, so that a
// browser never finds half a preferences file.
bool write_atomically(const std::string& path, const std::string& text) {
  // The pid keeps two running copies of this program from writing to the same temporary file.
  std::string temp = path + ".tarnwick-" + std::to_string(getpid()) + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out << text;
    // Flushing brings a write error, such as a full disk, to light before the rename; the stream's
    // destructor would swallow it.
    out.flush();
    if (!out) {
      std::error_code ec;
      fs::remove(temp, ec);
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::error_code ec;
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

// Makes sure translate.enabled is false; leaves a file it cannot read as JSON
// alone. Every failure is quiet.
void prepare_preferences(const std::string& profile) {
  std::string path = profile + "/Default/Preferences";
  // With no file yet, this empty object stays and becomes {"translate":{"enabled":false}}.
  json doc = json::object();
  if (auto text = read_file(path)) {
    doc = json::parse(*text, nullptr, false);
    if (doc.is_discarded()) return;
  }
  if (!doc.is_object()) return;
  auto translate = doc.find("translate");
  if (translate != doc.end() && translate->is_object()) {
    auto enabled = translate->find("enabled");
    if (enabled != translate->end() && enabled->is_boolean() && !enabled->get<bool>()) return;
    (*translate)["enabled"] = false;
  } else {
    // Covers a missing `translate` and one of another type, such as true, which is replaced whole.
    doc["translate"] = json{{"enabled", false}};
  }
  if (!make_profile_dir(profile + "/Default")) return;
  write_atomically(path, doc.dump(-1, ' ', false, json::error_handler_t::replace));
}

// An unsigned decimal with an optional leading "+", at most `max`.
std::optional<uint64_t> parse_unsigned(std::string_view s, uint64_t max) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<uint64_t>(c - '0');
    // Checked after each digit, so with the 16- and 32-bit limits used here `n` cannot wrap. With
    // `max` 65535, "65536" is refused at its last digit, when 6553 * 10 + 6 exceeds it.
    if (n > max) return std::nullopt;
  }
  return n;
}

std::string host_name() {
  // The last byte is not offered to gethostname and stays zero, so a name cut off at the limit is
  // still terminated.
  char buf[HOST_NAME_MAX + 1] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return "";
  return buf;
}

// True when the process was started on this profile folder.
bool runs_on(pid_t pid, const std::string& profile) {
  auto cmdline = read_file("/proc/" + std::to_string(pid) + "/cmdline");
  if (!cmdline) return false;
  std::string wanted = "--user-data-dir=" + profile;
  std::string_view rest(*cmdline);
  // Arguments in cmdline are separated by zero bytes. A whole argument has to match, so a browser
  // on /p2 is not taken for one on /p.
  while (!rest.empty()) {
    auto end = rest.find('\0');
    if (rest.substr(0, end) == wanted) return true;
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return false;
}

bool zombie(pid_t pid) {
  auto stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  // The command name in parentheses may itself hold spaces and ")", so the state letter is looked
  // up two characters after the last one: in "7 (a) b) Z 1" that is Z.
  auto close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  return (*stat)[close + 2] == 'Z' || (*stat)[close + 2] == 'X';
}

}  // namespace

std::expected<void, std::string> make_profile_dir(const std::string& path) {
  fs::path full(path);
  std::vector<fs::path> missing;
  // Collects missing folders deepest first, up to the nearest one that exists; the loop below runs
  // backwards so that a parent is made before its child.
  for (fs::path p = full; !p.empty(); p = p.parent_path()) {
    std::error_code ec;
    if (fs::exists(p, ec)) break;
    missing.push_back(p);
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // EEXIST passes because another process may have made the folder since the check; a plain file
    // of that name is caught by the directory test below.
    if (mkdir(it->c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected("Can't prepare the browser profile: " + std::string(strerror(errno)));
  }
  std::error_code ec;
  if (!fs::is_directory(full, ec))
    return std::unexpected("Can't prepare the browser profile: " +
                           std::string(strerror(ec ? ec.value() : ENOTDIR)));
  return {};
}

std::expected<Child, std::string> launch(const std::string& executable, const std::string& profile,
                                         const std::vector<std::string>& extra,
                                         const std::string& address, ErrorLines on_error_line) {
  auto made = make_profile_dir(profile);
  if (!made) return std::unexpected(made.error());
  prepare_preferences(profile);

  std::vector<std::string> argv{executable, "--user-data-dir=" + profile, "--no-first-run",
                                "--no-default-browser-check"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(address);
  auto child = spawn(argv, std::move(on_error_line));
  if (!child) return std::unexpected("Couldn't start the browser: " + child.error());
  return child;
}

std::optional<DevToolsAddress> parse_announcement(std::string_view line) {
  constexpr std::string_view kPrefix = "DevTools listening on ws://127.0.0.1:";
  line = trim(line);
  if (!line.starts_with(kPrefix)) return std::nullopt;
  line.remove_prefix(kPrefix.size());
  auto slash = line.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto port = parse_unsigned(line.substr(0, slash), 65535);
  std::string path(line.substr(slash));
  if (!port || *port == 0 || !path.starts_with("/devtools/browser/")) return std::nullopt;
  // The path goes into the request line of the WebSocket handshake.
  for (unsigned char c : path)
    if (c <= 0x20 || c >= 0x7f) return std::nullopt;
  return DevToolsAddress{static_cast<uint16_t>(*port), path};
}

std::vector<pid_t> holders(const std::string& profile) {
  std::string lock = profile + "/SingletonLock";
  char buf[PATH_MAX];
  ssize_t n = readlink(lock.c_str(), buf, sizeof buf);
  // readlink adds no terminator and truncates silently, so a result that fills the buffer is
  // refused. A missing lock, or one that is not a link, gives -1.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  std::string target(buf, static_cast<size_t>(n));
  // A host name may contain hyphens, so the last one divides the target: "my-host-1234" gives
  // "my-host" and 1234.
  auto hyphen = target.rfind('-');
  if (hyphen == std::string::npos) return {};
  auto pid = parse_unsigned(std::string_view(target).substr(hyphen + 1), UINT32_MAX);
  // To kill, 0 means the caller's own process group, and 1 is init. A value above INT_MAX could
  // turn negative as a pid_t, which kill reads as a group too.
  if (!pid || *pid < 2 || *pid > static_cast<uint64_t>(INT_MAX)) return {};
  // Only a lock of this machine, held by a process on this very profile, is
  // trusted; any other is stale, and its pid is somebody else's.
  if (target.substr(0, hyphen) != host_name()) return {};
  pid_t holder = static_cast<pid_t>(*pid);
  if (!runs_on(holder, profile) || !alive(holder)) return {};
  return {holder};
}

bool alive(pid_t pid) {
  if (pid <= 0) return false;
  // Signal 0 only probes. An ended process that has not been reaped still answers it, hence the
  // second check.
  return ::kill(pid, 0) == 0 && !zombie(pid);
}

void free_profile(const std::string& profile) {
  using namespace std::chrono_literals;
  for (pid_t pid : holders(profile)) {
    ::kill(pid, SIGTERM);
    bool gone = false;
    // Polls, since the holder need not be our child and so cannot be waited for: 50 rounds of 100
    // ms.
    for (int i = 0; i < 50 && !gone; ++i) {
      if (!alive(pid)) {
        gone = true;
        break;
      }
      std::this_thread::sleep_for(100ms);
    }
    if (!gone) ::kill(pid, SIGKILL);
  }
}

}  // namespace browser
