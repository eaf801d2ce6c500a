#include "shell/facilities/updater.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <random>

#include "app-config/context.h"
#include "shell/app.h"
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
std::optional<Release> g_release;

struct Settings {
  std::string endpoint, pubkey;
  studio::SemVer current;
};

Settings settings_of(shell::Shell& shell) {
  const auto& ctx = shell.context();
  const auto& updater = ctx.config.facilities["updater"];
  return {updater["endpoints"][0].get<std::string>(), updater["pubkey"].get<std::string>(),
          ctx.package.version};
}

// The newer release, none when the manifest offers nothing newer.
std::expected<std::optional<Release>, std::string> find_release(const Settings& s) {
  auto text = fetch_text(s.endpoint, 1 << 20);
  if (!text) return std::unexpected(text.error());
  json manifest = json::parse(*text, nullptr, false);
  if (manifest.is_discarded()) return std::unexpected("The update manifest is not JSON.");
  auto release = parse_manifest(manifest, platform_key());
  if (!release) return std::unexpected(release.error());
  if (compare_versions(*studio::SemVer::parse(release->version), s.current) <= 0)
    return std::optional<Release>{};
  return std::optional<Release>{*release};
}

}  // namespace

void check(shell::Shell& shell, const shell::Args&, const shell::FacilityCall&,
           shell::FacilityAnswer answer) {
  Settings s = settings_of(shell);
  shell.runtime().spawn_blocking([s, answer] {
    auto found = find_release(s);
    if (!found) return answer(std::unexpected(found.error()));
    std::lock_guard lock(g_mutex);
    g_release = *found;
    if (!*found) return answer(json(nullptr));
    const Release& r = **found;
    answer(json{{"version", r.version},
                {"currentVersion", s.current.text()},
                {"body", r.notes},
                {"date", r.date}});
  });
}

void download_and_install(shell::Shell& shell, const shell::Args& args, const shell::FacilityCall&,
                          shell::FacilityAnswer answer) {
  auto events = args.channel("onEvent");
  if (!events) return answer(std::unexpected(events.error()));
  Settings s = settings_of(shell);
  shell.runtime().spawn_blocking([s, answer, events = *events] {
    auto root = install_root("/proc/self/exe");
    if (!root)
      return answer(std::unexpected(
          "This copy of Tarnwick Studio was not installed, so it cannot update itself."));
    std::optional<Release> release;
    {
      std::lock_guard lock(g_mutex);
      release = g_release;
    }
    if (!release) {
      auto found = find_release(s);
      if (!found) return answer(std::unexpected(found.error()));
      if (!*found) return answer(std::unexpected("No newer version is available."));
      release = *found;
    }

    std::random_device rd;
    fs::path download = *root / (".download-" + std::to_string(rd()) + ".tar.gz");
    std::ofstream file(download, std::ios::binary);
    std::string data;
    auto fetched = fetch(
        release->url,
        [&](std::optional<uint64_t> length) {
          events.send(json{{"event", "Started"},
                           {"data", {{"contentLength", length ? json(*length) : json(nullptr)}}}});
        },
        [&](const char* d, size_t n) {
          data.append(d, n);
          events.send(json{{"event", "Progress"}, {"data", {{"chunkLength", n}}}});
          return true;
        });
    auto fail = [&](const std::string& message) {
      std::error_code ec;
      fs::remove(download, ec);
      answer(std::unexpected(message));
    };
    if (!fetched) return fail(fetched.error());
    events.send(json{{"event", "Finished"}});

    auto verified = verify_minisign(s.pubkey, release->signature, data);
    if (!verified) return fail(verified.error());
    file.write(data.data(), static_cast<std::streamsize>(data.size()));
    file.close();
    if (!file) return fail("The update could not be saved.");
    auto installed = install_archive(*root, release->version, download);
    if (!installed) return fail(installed.error());
    std::error_code ec;
    fs::remove(download, ec);
    answer(json(nullptr));
  });
}

}  // namespace update
