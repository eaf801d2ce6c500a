// Starting the review browser on a site's profile folder, the debugging
// port it announces, and the lock a running browser holds on the profile
// (freed before a new start).
//
// Uses: the DevTools session's start (launch, the announcement) and the review
// start (the profile folder, freeing the profile).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/review/browser/child.h"

namespace browser {

// Creates `path` and its missing parents, each new folder private to the
// user (0700). The error is "Can't prepare the browser profile: " and the
// system's text.
std::expected<void, std::string> make_profile_dir(const std::string& path);

// Prepares the profile (translation off in Default/Preferences) and starts
// `executable` with "--user-data-dir=<profile>", "--no-first-run",
// "--no-default-browser-check", `extra`, then `address`; `on_error_line` as
// for `spawn`.
std::expected<Child, std::string> launch(const std::string& executable, const std::string& profile,
                                         const std::vector<std::string>& extra,
                                         const std::string& address, ErrorLines on_error_line = {});

// Where the browser's DevTools endpoint listens on the loopback address.
struct DevToolsAddress {
  uint16_t port = 0;
  std::string path;  // begins "/devtools/browser/"
};

// Reads the line the browser writes on its standard error once its
// debugging port is open, "DevTools listening on
// ws://127.0.0.1:PORT/devtools/browser/ID". Nothing for any other line. The
// port is taken from the browser itself, never from a file of its profile,
// which another program could have written.
std::optional<DevToolsAddress> parse_announcement(std::string_view line);

// The process that holds the profile through its SingletonLock: empty, or
// the one pid, when the lock names this machine, a live process, and that
// process runs on this very profile.
std::vector<pid_t> holders(const std::string& profile);

// True when the process exists and has not ended (a zombie has ended).
bool alive(pid_t pid);

// Asks each holder to end, and forces it after 5 seconds. Never fails.
void free_profile(const std::string& profile);

}  // namespace browser
