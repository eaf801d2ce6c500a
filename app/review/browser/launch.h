// Starting the review browser on a site's profile folder, and the files the
// browser keeps there: the debugging port it announces, and the lock a
// running browser holds on the profile (freed before a new start).
//
// Uses: the DevTools session's start (launch, the port file) and the review
// start (the profile folder, freeing the profile).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/review/browser/child.h"

namespace browser {

// Creates `path` and its missing parents, each new folder private to the
// user (0700). The error is "Can't prepare the browser profile: " and the
// system's text.
std::expected<void, std::string> make_profile_dir(const std::string& path);

// Prepares the profile (translation off in Default/Preferences) and starts
// `executable` with "--user-data-dir=<profile>", "--no-first-run",
// "--no-default-browser-check", `extra`, then `address`.
std::expected<Child, std::string> launch(const std::string& executable, const std::string& profile,
                                         const std::vector<std::string>& extra,
                                         const std::string& address);

struct PortFile {
  uint16_t port = 0;
  std::string path;  // begins "/devtools/browser/"
};

// Reads the two lines of DevToolsActivePort: the port, then the browser's
// WebSocket path. Nothing when the text is not (yet) complete or usable.
std::optional<PortFile> parse_port_file(const std::string& text);

// The process that holds the profile through its SingletonLock: empty, or
// the one pid, when the lock names this machine, a live process, and that
// process runs on this very profile.
std::vector<pid_t> holders(const std::string& profile);

// True when the process exists and has not ended (a zombie has ended).
bool alive(pid_t pid);

// Asks each holder to end, and forces it after 5 seconds. Never fails.
void free_profile(const std::string& profile);

}  // namespace browser
