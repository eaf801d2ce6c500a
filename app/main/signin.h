// The sign-in window: the account service's sign-in page in a small window
// of its own, with a private website data store that keeps nothing after it
// closes, no bridge, and navigation limited to https. When the page is sent
// to the sign-in redirect scheme, the address is not loaded: it goes to the
// main window's page as the global event `auth-window-callback` and the
// window closes. A newest window that closes before any callback sends
// `auth-window-closed`.
//
// Windows are labelled sign-in-<n>, n counting up from 1 in a run; opening
// a new one closes the older ones silently. The shell's window-event hook
// (hooks.cc) destroys them all with the main window.
//
// Uses: the commands `sign_in_window` and `sign_in_window_close` in the
// command table; the checks below are plain functions for the tests.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace shell {
class Shell;
}

namespace studio {

// The commands. `sign_in_window` takes `url` (the https sign-in address) and
// `scheme` (the redirect scheme); both answer null.
shell::Result sign_in_window(const shell::Args& args, const shell::CallContext& context);
shell::Result sign_in_window_close(const shell::Args& args, const shell::CallContext& context);

// Asks every sign-in window to close (main thread).
void close_sign_in_windows(shell::Shell& app);

// The address a sign-in window may open: it parses, is https with a host,
// and carries no user name or password. Answers the error text otherwise.
std::expected<void, std::string> check_sign_in_url(const std::string& url);

// A redirect scheme: a URI scheme by its syntax (a letter, then letters,
// digits, "+", "-" or "."), and not a web scheme (https, http), which would
// swallow every page.
std::expected<void, std::string> check_redirect_scheme(const std::string& scheme);

// What a sign-in window does with a navigation to `url`: a callback when
// its scheme equals `scheme` byte for byte (parsed schemes are lower case),
// allowed when it is https with a host (`shell::is_https`), refused
// otherwise (and when it does not parse).
enum class Navigation { allow, refuse, callback };
Navigation classify_navigation(const std::string& url, std::string_view scheme);

// "sign-in-<n>", and whether a label names a sign-in window.
std::string sign_in_label(uint64_t n);
bool is_sign_in_label(std::string_view label);

}  // namespace studio
