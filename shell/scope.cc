/*
 * Decides whether a path or an address lies within allow and deny lists. A path is normalised as
 * text, split into names and matched name by name; an address is parsed once and then matched part
 * by part. Both routes end in the same wildcard matcher, which applies its rule on leading dots to
 * path names alone. The folders behind path variables are process-wide state under a mutex, filled
 * on first use.
 */
#include "shell/scope.h"

#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include "shell/gobject.h"
#include "shell/identity.h"
#include "shell/paths.h"
#include "shell/text.h"

namespace shell {

namespace {

// Linux path lookup gives up at the same count; here it also ends a cycle of links.
constexpr int kMaxLinks = 40;

// An absolute path of names: "/" for none.
std::string join_parts(const std::vector<std::string>& parts) { return "/" + join_names(parts); }

// --- globs ---------------------------------------------------------------

struct Token {
  // `c` has meaning for a literal alone; an escaped star is a literal holding '*', so it is never
  // taken for a wildcard.
  enum Kind { literal, star, one } kind;
  char c = 0;
};

// `a\*b` gives the three literals a, * and b. A backslash at the very end has nothing to escape
// and stands for itself.
std::vector<Token> tokens(std::string_view segment) {
  std::vector<Token> out;
  for (size_t i = 0; i < segment.size(); ++i) {
    char c = segment[i];
    if (c == '\\' && i + 1 < segment.size())
      out.push_back({Token::literal, segment[++i]});
    else if (c == '*')
      out.push_back({Token::star});
    else if (c == '?')
      out.push_back({Token::one});
    else
      out.push_back({Token::literal, c});
  }
  return out;
}

// Looks at tokens rather than characters, so an escaped star does not count as a wildcard.
bool has_wildcard(std::string_view segment) {
  for (const Token& t : tokens(segment))
    if (t.kind != Token::literal) return true;
  return false;
}

std::string unescape(std::string_view segment) {
  std::string out;
  for (const Token& t : tokens(segment))
    out += t.kind == Token::literal ? t.c : t.kind == Token::star ? '*' : '?';
  return out;
}

char fold(char c, bool ignore_case) { return ignore_case ? g_ascii_tolower(c) : c; }

// Wildcard match of one name (or any text when `hidden_rule` is off).
bool text_match(const std::vector<Token>& p, std::string_view s, bool hidden_rule,
                bool ignore_case = false) {
  // Just a leading wildcard is refused: `.c*` still matches ".config", while `*.config` does not,
  // although its star could stand for nothing.
  if (hidden_rule && !s.empty() && s[0] == '.' && !p.empty() && p[0].kind != Token::literal)
    return false;
  // Greedy scan with one point of return: `star_p` is the latest star, `star_s` the end of the
  // text it has taken so far. On a mismatch that star takes one more character. For `*ab` on "aab"
  // the first try fails at the second "a", the star then takes one "a", and "ab" fits. Earlier
  // stars need no second try, because their shortest match leaves the most text for the rest.
  size_t pi = 0, si = 0, star_p = std::string::npos, star_s = 0;
  while (si < s.size()) {
    if (pi < p.size() && p[pi].kind == Token::star) {
      star_p = pi++;
      star_s = si;
    } else if (pi < p.size() && (p[pi].kind == Token::one ||
                                 fold(p[pi].c, ignore_case) == fold(s[si], ignore_case))) {
      ++pi;
      ++si;
    } else if (star_p != std::string::npos) {
      pi = star_p + 1;
      si = ++star_s;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi].kind == Token::star) ++pi;
  // Pattern tokens left over here mean that the text ended too early; trailing stars were skipped
  // above, as they can match nothing.
  return pi == p.size();
}

bool simple_glob(std::string_view pattern, std::string_view text, bool ignore_case = false) {
  return text_match(tokens(pattern), text, false, ignore_case);
}

bool visible(std::string_view name) { return name.empty() || name[0] != '.'; }

// Matches the pattern from segment `i` against the path from name `j`; both must run out together.
bool match_from(const std::vector<std::string_view>& p, size_t i,
                const std::vector<std::string_view>& s, size_t j) {
  if (i == p.size()) return j == s.size();
  if (p[i] == "**") {
    const bool last = i + 1 == p.size();
    for (size_t k = j; k <= s.size(); ++k) {
      if (k > j && !visible(s[k - 1])) return false;
      if (last ? (k == s.size() && k > j) : match_from(p, i + 1, s, k)) return true;
    }
    return false;
  }
  return j < s.size() && text_match(tokens(p[i]), s[j], true) && match_from(p, i + 1, s, j + 1);
}

// The literal leading folders of a path pattern, unescaped.
std::string literal_folder(std::string_view pattern) {
  std::vector<std::string> prefix;
  for (std::string_view part : split_path(pattern)) {
    if (has_wildcard(part)) break;
    prefix.push_back(unescape(part));
  }
  return join_parts(prefix);
}

// The folder of the entry that admits `path` (the deepest, where several
// do), or nothing when none does or a deny entry matches.
std::optional<std::string> admitting_folder(std::string_view path, const ScopeSet& call,
                                            const ScopeSet& global) {
  // The pointer leads into the JSON entry, so it is good only while the scope sets live.
  auto pattern_of = [](const json& e) -> const std::string* {
    if (!e.is_object() || !e.contains("path") || !e["path"].is_string()) return nullptr;
    return &e["path"].get_ref<const std::string&>();
  };
  // Deny entries of both scopes are read before any allow entry, so neither scope's allow list can
  // override the other's deny list.
  for (const auto* entries : {&call.deny, &global.deny})
    for (const json& e : *entries)
      if (const std::string* p = pattern_of(e); p && path_matches(*p, path)) return std::nullopt;
  std::optional<std::string> folder;
  for (const auto* entries : {&call.allow, &global.allow})
    for (const json& e : *entries) {
      const std::string* p = pattern_of(e);
      if (!p || !path_matches(*p, path)) continue;
      std::string f = literal_folder(*p);
      // Each candidate is made of leading names of the same path, so the longer text is the deeper
      // folder.
      if (!folder || f.size() > folder->size()) folder = std::move(f);
    }
  return folder;
}

// GUri takes hosts with spaces, slashes or backslashes; a host here is a
// name, an IPv4 or an IPv6 address (UTF-8 names pass).
bool valid_host(const char* host) {
  if (!host) return true;  // no authority: mailto:, tel:
  for (const char* c = host; *c; ++c) {
    unsigned char u = static_cast<unsigned char>(*c);
    // The colon is let through because GUri returns an IPv6 host without its brackets.
    if (u >= 0x80 || g_ascii_isalnum(*c) ||
        std::string_view("-._~:").find(*c) != std::string_view::npos)
      continue;
    return false;
  }
  return true;
}

int default_port(std::string_view scheme) {
  if (scheme == "https") return 443;
  if (scheme == "http") return 80;
  // -1 never equals the digits of a port pattern, so with other schemes a pattern that names a
  // port needs an address that names one too.
  return -1;
}

// Guards `g_variables`, which stays empty until the first read or after a reset.
std::mutex g_variables_lock;
std::optional<PathVariables> g_variables;

}  // namespace

// --- variables -------------------------------------------------------------

PathVariables machine_path_variables() {
  auto in = [](BaseFolder base, const char* sub = nullptr) {
    std::string p = app_folder(base);
    if (sub) p += std::string("/") + sub;
    return normalize_absolute(p);
  };
  std::string resource = std::string("/usr/share/") + kProgramName;
  char exe[PATH_MAX];
  // readlink writes no terminating zero, so the text is built from the returned length. If the
  // call fails, the /usr/share folder set above stays.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    std::string program(exe, static_cast<size_t>(n));
    // The first ".." drops the program's own name and the second the folder it lies in.
    resource = normalize_absolute(program + "/../../share/" + kProgramName);
  }
  const std::string data = in(BaseFolder::data);
  return {
      {"$HOME", normalize_absolute(g_get_home_dir())},
      {"$APPDATA", data},
      {"$APPLOCALDATA", data},
      {"$APPCONFIG", in(BaseFolder::config)},
      {"$APPCACHE", in(BaseFolder::cache)},
      {"$APPLOG", in(BaseFolder::state, "logs")},
      {"$RESOURCE", resource},
  };
}

PathVariables path_variables() {
  std::lock_guard lock(g_variables_lock);
  if (!g_variables) g_variables = machine_path_variables();
  // Returns a copy made under the lock, so a later set or reset cannot change what a caller holds.
  return *g_variables;
}

void set_path_variables(PathVariables variables) {
  std::lock_guard lock(g_variables_lock);
  g_variables = std::move(variables);
}

// The next `path_variables` call works the folders out from the machine again.
void reset_path_variables() {
  std::lock_guard lock(g_variables_lock);
  g_variables.reset();
}

std::string glob_escape(std::string_view literal) {
  std::string out;
  for (char c : literal) {
    // Brackets have no special meaning to `tokens`, and the backslash before them vanishes there,
    // so the escaped text still matches the same literal.
    if (c == '*' || c == '?' || c == '\\' || c == '[' || c == ']') out += '\\';
    out += c;
  }
  return out;
}

std::expected<std::string, std::string> expand_path_variables(std::string_view pattern,
                                                              const PathVariables& variables) {
  if (!pattern.starts_with('$')) return std::string(pattern);
  // The name is everything up to the first slash, or the whole pattern, so "$HOMES/x" is looked up
  // as "$HOMES" and never as "$HOME" with a tail.
  size_t end = pattern.find('/');
  std::string_view name = pattern.substr(0, end);
  auto it = variables.find(name);
  if (it == variables.end())
    return std::unexpected("unknown path variable " + std::string(name) + " in " +
                           std::string(pattern));
  std::string out = glob_escape(normalize_absolute(it->second));
  if (end != std::string_view::npos) {
    if (out == "/") out.clear();
    out += pattern.substr(end);
  }
  return out;
}

// --- paths -----------------------------------------------------------------

bool path_matches(std::string_view pattern, std::string_view path) {
  if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
  return match_from(split_path(pattern), 0, split_path(path), 0);
}

std::expected<std::string, std::string> resolve_links(std::string_view path, bool follow_final) {
  std::deque<std::string> todo;
  for (std::string_view p : split_path(path)) todo.emplace_back(p);
  std::vector<std::string> done;
  bool missing = false;  // past the existing part: the rest is lexical
  int links = 0;
  while (!todo.empty()) {
    std::string part = std::move(todo.front());
    todo.pop_front();
    if (part == ".") continue;
    // Applied to `done`, where earlier links are already replaced, so it climbs from the link's
    // target and not from the link's place. At the root it does nothing.
    if (part == "..") {
      if (!done.empty()) done.pop_back();
      continue;
    }
    done.push_back(part);
    if (missing || (!follow_final && todo.empty())) continue;
    const std::string candidate = join_parts(done);
    struct stat st;
    if (lstat(candidate.c_str(), &st) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    if (++links > kMaxLinks)
      return std::unexpected("too many levels of symbolic links: " + std::string(path));
    // Some links, such as those in /proc, report size zero, hence the fallback. The spare byte
    // shows truncation: a result that fills the buffer may have been cut, and is refused below.
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    ssize_t n = readlink(candidate.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size())
      return std::unexpected("cannot read the symbolic link " + candidate);
    target.resize(static_cast<size_t>(n));
    // The link's own name goes, so a relative target starts from the link's folder; an absolute
    // one starts again at the root.
    done.pop_back();
    if (target.starts_with('/')) done.clear();
    auto parts = split_path(target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) todo.emplace_front(*it);
  }
  return join_parts(done);
}

std::expected<AdmittedPath, std::string> check_path(std::string_view path, const ScopeSet& call,
                                                    const ScopeSet& global) {
  // System calls end a path at the first NUL, so the text checked would differ from the path
  // opened.
  if (path.find('\0') != std::string_view::npos)
    return std::unexpected("invalid path: it contains a NUL byte");
  if (path.empty()) return std::unexpected("invalid path: the path is empty");
  if (!path.starts_with('/'))
    return std::unexpected("invalid path: not an absolute path: " + std::string(path));
  // Must come before matching, which compares names as they stand and gives ".." no meaning.
  std::string normal = normalize_absolute(path);
  auto folder = admitting_folder(normal, call, global);
  if (!folder) return std::unexpected("forbidden path: " + std::string(path));
  return AdmittedPath{std::move(normal), std::move(*folder)};
}

// --- URLs ------------------------------------------------------------------

bool has_control_character(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  return false;
}

std::expected<GUriRef, std::string> parse_url(std::string_view url) {
  const std::string text(url);
  auto invalid = [&text](std::string_view why) {
    return std::unexpected("invalid url \"" + text + "\": " + std::string(why));
  };
  // White space, control characters and backslashes are read differently by
  // GUri and by web engines (a backslash is a slash to a browser): refuse them.
  if (has_control_character(url) || url.find_first_of(" \\") != std::string_view::npos)
    return invalid("it holds a space, a backslash or a control character");
  GErr error;
  // Keeping the parts encoded leaves "%2F" distinct from a real slash when patterns are matched.
  // The check above has also refused a NUL, which would end the C string early.
  GUriRef uri(g_uri_parse(text.c_str(),
                          GUriFlags(G_URI_FLAGS_ENCODED_PATH | G_URI_FLAGS_ENCODED_QUERY |
                                    G_URI_FLAGS_ENCODED_FRAGMENT),
                          error.out()));
  if (!uri) return invalid(error.message());
  if (!valid_host(g_uri_get_host(uri.get())))
    return invalid("its host is not a host name or an IP address");
  return uri;
}

namespace {

std::string_view part(const char* s) { return s ? s : ""; }

}  // namespace

std::string url_scheme(std::string_view url) {
  // RFC 3986: a letter, then letters, digits, "+", "-" or ".", up to ":".
  const size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !g_ascii_isalpha(url[0])) return "";
  for (char c : url.substr(1, colon - 1))
    if (!g_ascii_isalnum(c) && c != '+' && c != '-' && c != '.') return "";
  return lower(url.substr(0, colon));
}

std::string url_host(GUri* uri) { return lower(part(g_uri_get_host(uri))); }

bool is_https(GUri* uri) {
  // The host test matters because "https:x" parses as well, without any authority.
  return lower(g_uri_get_scheme(uri)) == "https" && !url_host(uri).empty();
}

bool has_credentials(GUri* uri) { return g_uri_get_userinfo(uri) != nullptr; }

namespace {

// Takes the parsed address for its parts and the raw text for patterns without "//". The scheme is
// compared as plain text, so a star there matches no address.
bool url_matches(std::string_view pattern, GUri* uri, std::string_view url) {
  size_t colon = pattern.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::string scheme = lower(g_uri_get_scheme(uri));
  if (lower(pattern.substr(0, colon)) != scheme) return false;
  std::string_view rest = pattern.substr(colon + 1);

  if (!rest.starts_with("//")) {
    // Path, query and fragment are globbed as one text, with case. A pattern such as `https:*`
    // therefore also takes addresses that have a host.
    std::string_view text = url.substr(url.find(':') + 1);
    return simple_glob(rest, text);
  }

  rest.remove_prefix(2);
  size_t auth_end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, auth_end);
  std::string_view tail = auth_end == std::string_view::npos ? "" : rest.substr(auth_end);
  std::string_view host_pattern = authority, port_pattern;
  size_t bracket = authority.rfind(']');
  size_t port_colon = authority.rfind(':');
  // A colon inside brackets belongs to an IPv6 address: "[::1]:8080" splits into "[::1]" and
  // "8080", while "[::1]" has no port.
  if (port_colon != std::string_view::npos &&
      (bracket == std::string_view::npos || port_colon > bracket)) {
    host_pattern = authority.substr(0, port_colon);
    port_pattern = authority.substr(port_colon + 1);
  }

  std::string host(part(g_uri_get_host(uri)));
  if (host.empty()) return false;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";  // as a pattern writes it
  // The star runs across dots, so `*.example.com` takes "a.b.example.com" but not "example.com".
  if (!simple_glob(host_pattern, host, true)) return false;
  if (!port_pattern.empty() && port_pattern != "*") {
    int port = g_uri_get_port(uri);
    if (port < 0) port = default_port(scheme);
    if (std::to_string(port) != port_pattern) return false;
  }

  std::string_view path_pattern = tail, query_pattern, fragment_pattern;
  bool has_query = false, has_fragment = false;
  // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to the
  // fragment: "/p#a?b" has no query.
  if (size_t hash = path_pattern.find('#'); hash != std::string_view::npos) {
    fragment_pattern = path_pattern.substr(hash + 1);
    path_pattern = path_pattern.substr(0, hash);
    has_fragment = true;
  }
  if (size_t q = path_pattern.find('?'); q != std::string_view::npos) {
    query_pattern = path_pattern.substr(q + 1);
    path_pattern = path_pattern.substr(0, q);
    has_query = true;
  }
  std::string_view path = part(g_uri_get_path(uri));
  if (path.empty()) path = "/";  // "https://h" is "https://h/"
  if (!path_pattern.empty() && path_pattern != "/" && !simple_glob(path_pattern, path))
    return false;
  // The flag tells `/p?` from `/p`: the first requires an empty or absent query, the second
  // accepts any.
  if (has_query && !simple_glob(query_pattern, part(g_uri_get_query(uri)))) return false;
  if (has_fragment && !simple_glob(fragment_pattern, part(g_uri_get_fragment(uri)))) return false;
  return true;
}

bool any_url_entry(const std::vector<json>& entries, GUri* uri, std::string_view url) {
  for (const json& e : entries)
    if (e.is_object() && e.contains("url") && e["url"].is_string() &&
        url_matches(e["url"].get_ref<const std::string&>(), uri, url))
      return true;
  return false;
}

}  // namespace

// An address that fails to parse gives false; otherwise the three-argument overload decides.
bool url_matches(std::string_view pattern, std::string_view url) {
  auto uri = parse_url(url);
  return uri && url_matches(pattern, uri->get(), url);
}

std::expected<void, std::string> check_url(std::string_view url, const ScopeSet& call,
                                           const ScopeSet& global) {
  SHELL_TRY(uri, parse_url(url));
  // Deny entries of both scopes come first, and one match refuses the address whatever the allow
  // lists say.
  if (any_url_entry(call.deny, uri.get(), url) || any_url_entry(global.deny, uri.get(), url) ||
      !(any_url_entry(call.allow, uri.get(), url) || any_url_entry(global.allow, uri.get(), url)))
    return std::unexpected("url not allowed on the configured scope: " + std::string(url));
  return {};
}

bool address_matches(std::string_view pattern, std::string_view address) {
  auto uri = parse_url(address);
  if (!uri) return false;
  // Without a final star the texts must be equal byte for byte, case included.
  if (!pattern.ends_with('*')) return pattern == address;
  const std::string scheme = lower(g_uri_get_scheme(uri->get()));
  const std::string host = url_host(uri->get());
  std::string_view head = pattern.substr(0, pattern.size() - 1);
  // The special forms below apply only when the final star is the pattern's one glob character and
  // nothing is escaped.
  const bool literal_head = head.find_first_of("*?\\") == std::string_view::npos;
  size_t colon = head.find(':');
  if (literal_head && colon != std::string_view::npos && colon + 1 == head.size())
    return scheme == lower(head.substr(0, colon));  // "S:*"
  size_t sep = head.find("://");
  if (literal_head && sep != std::string_view::npos) {
    if (scheme != lower(head.substr(0, sep))) return false;
    std::string_view authority = head.substr(sep + 3);
    if (authority.empty()) return !host.empty();  // "S://*"
    if (authority.ends_with(':') && authority.find_first_of(":/@[") == authority.size() - 1) {
      // "S://H:*": host H as parsed, a port, no user part before the host.
      return host == lower(authority.substr(0, authority.size() - 1)) &&
             g_uri_get_port(uri->get()) != -1 && !has_credentials(uri->get());
    }
  }
  // Compares the raw address text, so unlike in the forms above, the case of scheme and host
  // counts here.
  return simple_glob(pattern, address);
}

}  // namespace shell
