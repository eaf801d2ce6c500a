/*
 * Picks the browser a review would run by probing a table of install paths on disk at each call,
 * so a result is not cached; the table can be replaced, and a mutex guards it.
 */
#include "app/review/browser/find.h"

#include <filesystem>
#include <mutex>

namespace browser {

namespace {

std::mutex table_mutex;
// Empty until `set_candidates` is called; after that it hides the built-in list, even when set to
// an empty vector.
std::optional<std::vector<Candidate>> table;

}  // namespace

std::vector<Candidate> default_candidates() {
  return {
      {"Google Chrome",
       {"/usr/bin/google-chrome-stable", "/usr/bin/google-chrome", "/opt/google/chrome/chrome"}},
      {"Microsoft Edge",
       {"/usr/bin/microsoft-edge-stable", "/usr/bin/microsoft-edge",
        "/opt/microsoft/msedge/msedge"}},
      {"Brave", {"/usr/bin/brave-browser", "/usr/bin/brave", "/opt/brave.com/brave/brave"}},
      {"Chromium", {"/usr/bin/chromium", "/usr/bin/chromium-browser", "/snap/bin/chromium"}},
  };
}

std::vector<Candidate> candidates() {
  std::lock_guard lock(table_mutex);
  // Returned as a copy, so `find` can walk it and touch the disk without holding the lock.
  return table ? *table : default_candidates();
}

void set_candidates(std::vector<Candidate> candidates) {
  std::lock_guard lock(table_mutex);
  table = std::move(candidates);
}

std::optional<Found> find() {
  for (const auto& candidate : candidates()) {
    for (const auto& path : candidate.paths) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(path, ec)) return Found{candidate.name, path};
    }
  }
  return std::nullopt;
}

shell::Result browser_status(const shell::Args&, const shell::CallContext&) {
  auto found = find();
  return shell::json{{"name", found ? shell::json(found->name) : shell::json(nullptr)}};
}

}  // namespace browser
