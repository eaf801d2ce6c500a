/*
 * Answers the page's update calls on blocking worker threads, so the network, signature and disk
 * work stays off the calling thread. Each entry point first copies its settings out of the shell,
 * and the worker then uses only that copy. A check stores its result in `g_release` under
 * `g_mutex`; an install takes that release, or runs the same search when none is stored. The
 * archive is held in memory until its signature has been verified, and only then written to disk
 * and unpacked.
 */
#include "shell/facilities/updater.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/runtime.h"
#include "shell/update/fetch.h"
#include "shell/update/install.h"
#include "shell/update/minisign.h"

namespace update {

namespace {

namespace fs = std::filesystem;
using shell::json;

// The release the last check found, for the install that follows it.
std::mutex g_mutex;
// Empty before the first check and again after a check that finds nothing newer; in both cases an
// install searches for itself.
std::optional<Release> g_release;

struct Settings {
  std::string endpoint, pubkey;
  shell::SemVer current;
};

Settings settings_of(shell::Shell& shell) {
  const auto& ctx = shell.context();
  // Only the first configured endpoint is used.
  const auto& updater = ctx.config.facilities["updater"];
  return {updater["endpoints"][0].get<std::string>(), updater["pubkey"].get<std::string>(),
          ctx.package.version};
}

// The newer release, none when the manifest offers nothing newer.
std::expected<std::optional<Release>, std::string> find_release(const Settings& s) {
  SHELL_TRY(text, fetch_text(s.endpoint, 1 << 20));
  // With exceptions turned off, malformed text gives a discarded value, which the next line turns
  // into an error.
  json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return std::unexpected("The update manifest is not JSON.");
  SHELL_TRY(release, parse_manifest(manifest, platform_key()));
  // An equal version counts as nothing newer: 1.4.0 offered to a running 1.4.0 compares as 0.
  if (compare_versions(*shell::SemVer::parse(release.version), s.current) <= 0)
    return std::optional<Release>{};
  return std::optional<Release>{release};
}

shell::Result checked(const Settings& s) {
  SHELL_TRY(found, find_release(s));
  // Locked only after the manifest has been fetched, so a slow server cannot hold up an install
  // that needs the mutex.
  std::lock_guard lock(g_mutex);
  g_release = found;
  if (!found) return json(nullptr);
  return json{{"version", found->version},
              {"currentVersion", s.current.text()},
              {"body", found->notes},
              {"date", found->date}};
}

// Fetches the release into `download`, checks its signature and installs it.
shell::Result fetch_and_install(const fs::path& root, const Release& release, const Settings& s,
                                const shell::Channel& events, const fs::path& download) {
  std::ofstream file(download, std::ios::binary);
  std::string data;
  SHELL_CHECK(fetch(
      release.url,
      [&](std::optional<uint64_t> length) {
        events.send(json{{"event", "Started"},
                         {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
      },
      [&](const char* d, size_t n) {
        data.append(d, n);
        events.send(json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
        return true;
      }));
  events.send(json{{"event", "Finished"}});
  // Checks the same bytes in memory that are written next, so the file cannot differ from what was
  // verified.
  SHELL_CHECK(verify_minisign(s.pubkey, release.signature, data));
  file.write(data.data(), static_cast<std::streamsize>(data.size()));
  // Closing flushes the stream, so a late write error such as a full disk shows in the test that
  // follows.
  file.close();
  if (!file) return std::unexpected("The update could not be saved.");
  SHELL_CHECK(install_archive(root, release.version, download));
  return json(nullptr);
}

shell::Result installed(const Settings& s, const shell::Channel& events) {
  auto root = install_root("/proc/self/exe");
  if (!root)
    return std::unexpected(
        "This copy of Tarnwick Studio was not installed, so it cannot update itself.");
  std::optional<Release> release;
  {
    // Copied under the lock, so the long download runs without it and a check may replace
    // `g_release` meanwhile.
    std::lock_guard lock(g_mutex);
    release = g_release;
  }
  if (!release) {
    SHELL_TRY(found, find_release(s));
    if (!found) return std::unexpected("No newer version is available.");
    release = found;
  }
  std::random_device rd;
  // The random number keeps two installs from sharing a download file.
  fs::path download = *root / (".download-" + std::to_string(rd()) + ".tar.gz");
  shell::Result r = fetch_and_install(*root, *release, s, events, download);
  std::error_code ec;
  // Runs after success and failure alike; the `error_code` form does not throw, and a failed
  // removal leaves the answer unchanged.
  fs::remove(download, ec);
  return r;
}

}  // namespace

void check(shell::Shell& shell, const shell::Args&, const shell::FacilityCall&,
           shell::FacilityAnswer answer) {
  Settings s = settings_of(shell);
  shell.runtime().spawn_blocking([s, answer] { answer(checked(s)); });
}

std::expected<void, std::string> download_and_install(shell::Shell& shell, const shell::Args& args,
                                                      const shell::FacilityCall&,
                                                      const shell::FacilityAnswer& answer) {
  // A missing channel is reported through the return value, before a worker starts; later failures
  // go through `answer`.
  SHELL_TRY(events, args.channel("onEvent"));
  Settings s = settings_of(shell);
  shell.runtime().spawn_blocking([s, answer, events] { answer(installed(s, events)); });
  return {};
}

}  // namespace update
