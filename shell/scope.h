// Scopes of the file, HTTP and opener facilities: the folders that path
// variables ("$APPDATA", "$HOME", ...) stand for on this machine, path
// patterns (absolute globs) and URL patterns, and the checks a facility runs
// on the path or address a call names before it does anything.
//
// Path rules: a path is made absolute and normalised first, so ".." cannot
// leave a scope; then the path must be admitted, and it is opened from the
// folder of the entry that admits it (see shell/beneath.h), where no
// symbolic link is followed, so the path's text is where it leads. In a
// pattern, `**` stands
// for any number of folder levels (zero included; at the end of a pattern at
// least one), `*` for any run of characters within one name, `?` for one
// character and `\` makes the next character literal; no wildcard matches a
// name that begins with ".". Text that a variable stands for is literal, so
// the hidden `~/.local` above the app data folder needs no wildcard. Matching
// is case-sensitive, as Linux file names are.
//
// URL rules: every address is read by one parser (`parse_url`, GUri with
// path, query and fragment kept encoded) that refuses what a web engine would
// read otherwise: white space, control characters, backslashes, hosts that
// are neither names nor IP addresses. Two pattern forms:
//   - URL patterns (scope records, the HTTP facility): matched on the parts:
//     scheme, host (glob, case-insensitive; an IPv6 address in brackets),
//     port ("*" or none in the pattern: any; a missing one in the address is
//     the scheme's default), path, query and fragment (a missing one, or a
//     path of "/", stands for any). A pattern without "//" ("mailto:*")
//     globs the text after the scheme.
//   - Address patterns (the opener): a glob over the whole address text;
//     "S:*" is any address of scheme S, "S://*" any of scheme S with a host,
//     and "S://H:*" is compared on the parsed address: host H, a port, and
//     no user part before the host ("http://localhost:1@evil.example/" is
//     on evil.example).
// An empty allow list admits nothing.
//
// The shell's web is https with a host (`is_https`): the HTTP client sends
// nowhere else, and the sign-in window shows nothing else.
//
// Uses: the access rules (app/config/access.cc) replace the variables in
// their scope entries; the file facility calls `check_path`, the HTTP
// facility `check_url`, the opener `address_matches` and `path_matches`;
// the HTTP facility, the self-update, the sign-in window and the review read
// addresses with `parse_url` and add their own rules (https only, no user
// name or password, http on this computer, ...) on the parsed address.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>

#include "shell/facility.h"
#include "shell/gobject.h"

namespace shell {

// "$HOME" -> "/home/ann", "$APPDATA" -> ".../desktop.tarnwick", ...
using PathVariables = std::map<std::string, std::string, std::less<>>;

// The folders of this machine, for the application identifier
// desktop.tarnwick:
//   $HOME          the home folder
//   $APPDATA       $XDG_DATA_HOME/desktop.tarnwick (~/.local/share/...)
//   $APPLOCALDATA  the same folder
//   $APPCONFIG     $XDG_CONFIG_HOME/desktop.tarnwick (~/.config/...)
//   $APPCACHE      $XDG_CACHE_HOME/desktop.tarnwick (~/.cache/...)
//   $APPLOG        $XDG_STATE_HOME/desktop.tarnwick/logs (~/.local/state/...)
//   $RESOURCE      share/tarnwick-studio beside the program's folder
//                  (/usr/bin/tarnwick-studio -> /usr/share/tarnwick-studio)
PathVariables machine_path_variables();

// The variables the process uses: the machine's, unless a test set others.
PathVariables path_variables();
void set_path_variables(PathVariables variables);  // tests: a temporary folder
void reset_path_variables();

// Replaces a leading variable of a path pattern by its folder, escaped so
// that it matches literally. A pattern that starts with "$" but names no
// known variable is an error.
std::expected<std::string, std::string> expand_path_variables(std::string_view pattern,
                                                              const PathVariables& variables);

// Escapes the glob characters of a literal path.
std::string glob_escape(std::string_view literal);

// Whether an absolute path, normalised (`normalize_absolute` in
// shell/paths.h), matches a path pattern.
bool path_matches(std::string_view pattern, std::string_view path);

// Resolves the symbolic links of the part of an absolute, normalised path
// that exists (dangling links included, by their target's text); the rest is
// kept as it is. With `follow_final` false a link in the last place stays.
std::expected<std::string, std::string> resolve_links(std::string_view path, bool follow_final);

// A path the file facility's scopes admit: normalised, with the folder it is
// opened from, the literal leading folders of the pattern that admits it
// ("/home/ann/Tarnwick Studio" for "/home/ann/Tarnwick Studio/**"); `path`
// is `folder` itself or lies below it.
struct AdmittedPath {
  std::string path;
  std::string folder;
};

// Checks an absolute path against a call's scope and the facility's global
// scope; answers the admitted path, "forbidden path: " with the path, or the
// error of a path that is not a path (NUL byte, relative, empty).
std::expected<AdmittedPath, std::string> check_path(std::string_view path, const ScopeSet& call,
                                                    const ScopeSet& global);

// Whether a text holds a control character (U+0000 to U+001F, U+007F),
// which no address the facilities admit may hold.
bool has_control_character(std::string_view text);

// Parses an address (see above); the error is "invalid url \"...\": " with
// the reason.
std::expected<GUriRef, std::string> parse_url(std::string_view url);

// The scheme an address names, in lower case, as the parser reads it even
// where the rest of the address does not parse; "" for text that names none.
std::string url_scheme(std::string_view url);

// The host of a parsed address in lower case ("" for none; an IPv6 address
// without its brackets).
std::string url_host(GUri* uri);

// Whether a parsed address is https with a host.
bool is_https(GUri* uri);

// Whether a parsed address carries a user name or password before its host.
bool has_credentials(GUri* uri);

// Whether an address matches a URL pattern (see above). An address that does
// not parse matches nothing.
bool url_matches(std::string_view pattern, std::string_view url);

// The check of an address against a call's scope and a facility's global
// scope: the parser's error for an address that does not parse, "url not
// allowed on the configured scope: ..." outside the scopes.
std::expected<void, std::string> check_url(std::string_view url, const ScopeSet& call,
                                           const ScopeSet& global = {});

// Whether an address matches an address pattern of the opener (see above).
bool address_matches(std::string_view pattern, std::string_view address);

}  // namespace shell
