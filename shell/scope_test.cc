/*
 * Checks which file paths and addresses a scope admits, from single patterns up to whole scopes.
 * The ScopeGlob tests take the path matcher and the expansion of path variables alone. The
 * ScopeFiles tests then build scopes over a temporary home, in the order folders, variables,
 * scopes, and judge paths against the per-call and global sets together. The ScopeUrl tests cover
 * two matchers that differ on purpose: url_matches compares parsed parts, while address_matches
 * globs over the text and consults the parsed address only for some patterns. Nearly all of them
 * walk a table of cases and print the failing row.
 */
#include "shell/scope.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "app/config/access.h"
#include "shell/paths.h"

namespace shell {
namespace {

namespace sfs = std::filesystem;

TEST(ScopeGlob, PathPatterns) {
  struct Case {
    const char* pattern;
    const char* path;
    bool match;
  };
  // In the escaped rows the pattern holds one backslash before the star, which makes the star an
  // ordinary character: "/a*b/c" matches and "/axb/c" does not.
  const Case cases[] = {
      {"/d/**", "/d/a", true},
      {"/d/**", "/d/a/b/c.txt", true},
      {"/d/**", "/d", false},  // the folder itself is its own pattern
      {"/d", "/d", true},
      {"/d", "/d/a", false},  // a folder pattern admits no contents
      {"/d/**", "/d/.h", false},
      {"/d/**", "/d/a/.h", false},
      {"/d/**", "/d/a/.h/b", false},
      {"/d/**/.*", "/d/.h", true},  // ** stands for zero levels too
      {"/d/**/.*", "/d/a/b/.h", true},
      {"/d/**/.*", "/d/.h/.i", false},
      {"/d/**/.*/**", "/d/a/.h/b/c", true},
      {"/d/**/.*/**", "/d/.h/.i", false},
      {"/d/*.txt", "/d/a.txt", true},
      {"/d/*.txt", "/d/.txt", false},
      {"/d/*", "/d/a/b", false},
      {"/d/a?c", "/d/abc", true},
      {"/D/**", "/d/a", false},  // case-sensitive
      {"/d/A", "/d/a", false},
      {"/.local/d/**", "/.local/d/a", true},  // literal hidden names above the base
      {"/a\\*b/**", "/a*b/c", true},
      {"/a\\*b/**", "/axb/c", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(path_matches(c.pattern, c.path), c.match) << c.pattern << " vs " << c.path;
}

// A variable's value is a folder name and not a pattern, so glob characters in it must lose their
// meaning when it is put into a pattern.
TEST(ScopeGlob, VariablesExpandAsLiterals) {
  // The home folder here carries both hard parts: a `*` in its name and a slash at its end.
  PathVariables v{{"$HOME", "/home/a*b/"}, {"$APPDATA", "/home/x/.local/share/desktop.tarnwick"}};
  // The star comes out escaped and the closing slash is dropped, so the result has a single slash
  // before "Tarnwick Studio".
  EXPECT_EQ(expand_path_variables("$HOME/Tarnwick Studio/**", v).value(),
            "/home/a\\*b/Tarnwick Studio/**");
  // Expanding and then matching shows the escape at work: the folder really named "a*b" is
  // admitted, while "aXb", which an unescaped star would take, is refused.
  EXPECT_TRUE(path_matches(expand_path_variables("$HOME/**", v).value(), "/home/a*b/f"));
  EXPECT_FALSE(path_matches(expand_path_variables("$HOME/**", v).value(), "/home/aXb/f"));
  EXPECT_EQ(expand_path_variables("/**", v).value(), "/**");
  // An unknown variable gives no pattern at all, instead of one with the name left in it as
  // literal text.
  EXPECT_FALSE(expand_path_variables("$NOPE/**", v).has_value());
  // Step by step: "." and the doubled slash vanish, the first two ".." remove b and a, the third
  // has nothing left to remove and stays at the root, then c is added and its closing slash
  // dropped.
  EXPECT_EQ(normalize_absolute("/a/./b//../../../c/"), "/c");
}

// The values come from the machine that runs the test, so only their shape is checked: present,
// absolute, and with the expected ending.
TEST(ScopeGlob, MachineFolders) {
  PathVariables v = machine_path_variables();
  for (const char* name :
       {"$HOME", "$APPDATA", "$APPLOCALDATA", "$APPCONFIG", "$APPCACHE", "$APPLOG", "$RESOURCE"}) {
    // The name is asserted to be present first, so a missing one ends the test before its value is
    // read.
    ASSERT_TRUE(v.contains(name)) << name;
    EXPECT_TRUE(v[name].starts_with('/')) << name;
  }
  EXPECT_TRUE(v["$APPDATA"].ends_with("/desktop.tarnwick"));
  EXPECT_EQ(v["$APPDATA"], v["$APPLOCALDATA"]);
  EXPECT_TRUE(v["$APPLOG"].ends_with("/desktop.tarnwick/logs"));
}

// The real scopes of the file facility over a temporary home.
class ScopeFiles : public ::testing::Test {
 protected:
  // The order matters: the variables are built from the folder names, and the scopes from the
  // variables. Most of the paths that the cases name are never created, so admission cannot depend
  // on a path existing.
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so the template must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/scope-test-XXXXXX";
    root = mkdtemp(tmpl);
    home = root + "/home";
    data = home + "/.local/share/desktop.tarnwick";
    studio = home + "/Tarnwick Studio";
    sfs::create_directories(data);
    sfs::create_directories(studio + "/site/.tarnwick");
    sfs::create_directories(root + "/outside");
    // Each variable points below the temporary root, so the results do not depend on the account
    // that runs the tests.
    vars = {{"$HOME", home},
            {"$APPDATA", data},
            {"$APPLOCALDATA", data},
            {"$APPCONFIG", home + "/.config/desktop.tarnwick"},
            {"$APPCACHE", home + "/.cache/desktop.tarnwick"},
            {"$APPLOG", home + "/.local/state/desktop.tarnwick/logs"},
            {"$RESOURCE", root + "/share/tarnwick-studio"}};
    // A refused command makes value() throw, which fails the test here and not later with an empty
    // scope.
    call = studio::access::check("fs.write_text_file", {"main", "main", true}, vars).value();
    global = studio::access::global_scope("fs", vars);
  }
  // remove_all deletes a symbolic link itself and does not follow it, so the link that one test
  // adds under the root is harmless here.
  void TearDown() override { sfs::remove_all(root); }

  // Keeps only the normalized path or the error of check_path. Tests that also need the admitting
  // folder call check_path directly.
  std::expected<std::string, std::string> check(const std::string& p) {
    auto r = check_path(p, call, global);
    if (!r) return std::unexpected(r.error());
    return r->path;
  }

  std::string root, home, data, studio;
  PathVariables vars;
  // `call` is the scope that the access check returns for one command, `global` that of the whole
  // "fs" facility; check_path takes both.
  ScopeSet call, global;
};

// Paths are judged after their ".." parts are resolved. From the data folder four ".." climb past
// share, .local and home to the temporary root, so the ".ssh/id" after them lies outside. The last
// row leaves the Studio folder and comes back into it, and is admitted.
TEST_F(ScopeFiles, InsideOutsideHiddenAndDotDot) {
  struct Case {
    std::string path;
    bool admitted;
  };
  // The two folders treat hidden names differently: one directly in the Studio folder or below a
  // site's hidden folder is admitted, while one in the app data folder is not. A second hidden
  // name below a hidden one is refused, as for ".tarnwick/.gitignore".
  const Case cases[] = {
      {data, true},
      {data + "/stores/sites", true},
      {data + "/.secret", false},  // hidden directly in the app data folder
      {data + "/logs/.x", false},
      {home + "/.config/desktop.tarnwick/a", true},
      {home + "/.local/state/desktop.tarnwick/logs/run.jsonl", true},
      {studio, true},
      {studio + "/site/astro/index.astro", true},
      {studio + "/.DS_Store", true},  // hidden directly in the Studio folder
      {studio + "/site/.tarnwick", true},
      {studio + "/site/.tarnwick/notes/n1.md", true},
      {studio + "/site/.tarnwick/.gitignore", false},  // a hidden name in a hidden folder
      {home + "/Tarnwick Studio Old/x", false},        // a sibling of the Studio folder
      {home + "/tarnwick studio/x", false},            // case-sensitive
      {home + "/.ssh/id_ed25519", false},
      {home, false},
      {root + "/outside/f", false},
      {data + "/../../../../.ssh/id", false},
      {studio + "/../.bashrc", false},
      {studio + "/site/../../Tarnwick Studio/site/a", true},
  };
  for (const Case& c : cases) {
    auto r = check(c.path);
    EXPECT_EQ(r.has_value(), c.admitted) << c.path << ": " << (r ? *r : r.error());
    // The error must quote the path as the caller gave it, with any ".." still in it. Testing `!r`
    // as well keeps error() from being read when a path was wrongly admitted, which the line above
    // has already reported.
    if (!c.admitted && !r) {
      EXPECT_EQ(r.error(), "forbidden path: " + c.path);
    }
  }
}

TEST_F(ScopeFiles, BadPathsGetClearErrors) {
  // The explicit length of 4 keeps the NUL and the "b" after it; built from the bare literal, the
  // string would end at "/a".
  EXPECT_EQ(check(data + std::string("/a\0b", 4)).error(), "invalid path: it contains a NUL byte");
  // An empty path is not absolute either, but it gets its own message.
  EXPECT_EQ(check("").error(), "invalid path: the path is empty");
  EXPECT_EQ(check("stores/x").error(), "invalid path: not an absolute path: stores/x");
}

// Each admitted path is opened from the folder of the entry that admits it
// (links below that folder are the file facility's to refuse).
TEST_F(ScopeFiles, APathIsOpenedFromTheFolderThatAdmitsIt) {
  struct Case {
    std::string path, folder;
  };
  // The folder is the fixed part of the admitting pattern and not the file's parent: a note deep
  // in a site's hidden folder still answers the Studio folder.
  const Case cases[] = {
      {data, data},
      {data + "/stores/sites", data},
      {studio, studio},
      {studio + "/site/.tarnwick/notes/n1.md", studio},
      {studio + "/site/../site/a", studio},
      {home + "/.local/state/desktop.tarnwick/logs/run.jsonl",
       home + "/.local/state/desktop.tarnwick/logs"},
  };
  for (const Case& c : cases) {
    auto r = check_path(c.path, call, global);
    // This has to be an assertion, since the next line reads through the result.
    ASSERT_TRUE(r) << c.path << ": " << r.error();
    EXPECT_EQ(r->folder, c.folder) << c.path;
  }
  // The path that comes back is the normalized one, so a caller that opens it uses the same path
  // that was judged.
  EXPECT_EQ(check_path(studio + "/site/../site/a", call, global)->path, studio + "/site/a");
}

// The home is reached through a symbolic link, and both the patterns and the checked path use the
// link's spelling.
TEST_F(ScopeFiles, AHomeBehindALinkStillMatches) {
  const std::string linked = root + "/linked-home";
  sfs::create_directory_symlink(home, linked);
  vars["$HOME"] = linked;
  // SetUp built the scopes from the old variables, so both must be built again after $HOME
  // changes.
  call = studio::access::check("fs.read_file", {"main", "main", true}, vars).value();
  global = studio::access::global_scope("fs", vars);
  auto r = check_path(linked + "/Tarnwick Studio/site/a", call, global);
  ASSERT_TRUE(r);
  // The folder keeps the link's spelling and is not replaced by the link's target.
  EXPECT_EQ(r->folder, linked + "/Tarnwick Studio");
  EXPECT_FALSE(check(linked + "/.bashrc"));
}

TEST(ScopeUrl, HttpsOnlyMatchedOnParsedParts) {
  struct Case {
    const char* pattern;
    const char* url;
    bool match;
  };
  const Case cases[] = {
      {"https://*", "https://shop.example/api/2024-01/graphql.json?x=1#f", true},
      {"https://*", "https://127.0.0.1:8443/", true},
      {"https://*", "HTTPS://Example.COM", true},
      {"https://*", "http://example.com/", false},
      {"https://*", "http://127.0.0.1/", false},
      {"https://*", "https:///nohost", false},
      {"https://*", "not a url", false},
      {"http://localhost:*", "http://localhost:5173/x", true},
      {"http://localhost:*", "http://localhost/", true},
      {"http://localhost:*", "http://localhost:1@evil.example/", false},
      {"http://localhost:*", "http://localhost.evil.example:80/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:4321", true},
      {"http://127.0.0.1:*", "http://127.0.0.2:4321", false},
      {"https://*.example.com/api/*", "https://a.example.com/api/v1", true},
      {"https://*.example.com/api/*", "https://a.example.com/web", false},
      {"https://h:8443", "https://h:8443/", true},
      {"https://h:8443", "https://h/", false},
      {"mailto:*", "mailto:ann@example.com", true},
      {"tel:*", "tel:+441234", true},
      {"tel:*", "mailto:x@y", false},
      {"https://[::1]:*", "https://[::1]:8443/", true},
      {"https://[::1]:*", "https://[::2]:8443/", false},
      {"https://h/*", "https://h", true},  // no path is the path "/"
      {"https://h/a/*", "https://h", false},
      {"https://h:443/*", "https://h/x", true},  // the default port
      {"https://h/*", "https://h\\@evil/x", false},
      {"https://h/*", "https://h/a\\b", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(url_matches(c.pattern, c.url), c.match) << c.pattern << " vs " << c.url;

  // A set with a single entry, whose "url" key holds the pattern; the second list stays empty.
  ScopeSet https{{{{"url", "https://*"}}}, {}};
  EXPECT_TRUE(check_url("https://a.example/", https));
  EXPECT_EQ(check_url("http://127.0.0.1:8080/", https).error(),
            "url not allowed on the configured scope: http://127.0.0.1:8080/");
  // Each of these fails to parse, for instance through a space or an encoded slash in the host, or
  // a port above 65535. The error then quotes the address and gives a reason, unlike that of a
  // well-formed address outside the scope.
  for (const char* bad : {"::nope", "https://exa mple.com/", "https://a.example\\@evil/",
                          "https://a%2Fb.example/", "https://a.example:99999/"})
    EXPECT_TRUE(
        check_url(bad, https).error().starts_with("invalid url \"" + std::string(bad) + "\": "))
        << bad;
  EXPECT_TRUE(check_url("https://[::1]:8443/x", https));
  // A scope without entries admits nothing, and its error is the same as for an address that no
  // entry matches.
  EXPECT_EQ(check_url("https://a.example/", {}).error(),
            "url not allowed on the configured scope: https://a.example/");
}

// The parts the shell's own rules read of a parsed address; the scheme is
// known even where the rest of the address does not parse.
TEST(ScopeUrl, PartsOfAnAddress) {
  // `scheme` is checked for every row; the last three columns count only where `parses` is true.
  // is_https asks for a host as well as the scheme, so "https:no-host" parses and still answers
  // false.
  const struct {
    const char* url;
    const char* scheme;
    bool parses;
    const char* host;
    bool https;
    bool credentials;
  } cases[] = {
      {"HTTPS://Shop.Example/x", "https", true, "shop.example", true, false},
      {"https://ann:pw@h.example/", "https", true, "h.example", true, true},
      {"https://ann@h.example/", "https", true, "h.example", true, true},
      {"https://[::1]:8443/", "https", true, "::1", true, false},
      {"https:///no-host", "https", true, "", false, false},
      {"https:no-host", "https", true, "", false, false},
      {"http://localhost/", "http", true, "localhost", false, false},
      {"mailto:ann@example.com", "mailto", true, "", false, false},
      {"ftp://a\"b/", "ftp", false, "", false, false},
      {"http://evil.test\\@localhost/", "http", false, "", false, false},
      {"Web+Cal.v-1:x", "web+cal.v-1", true, "", false, false},
      {"1ab:x", "", false, "", false, false},
      {"not a url", "", false, "", false, false},
      {"/relative", "", false, "", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(url_scheme(c.url), c.scheme);
    // The parsed address is held by a handle, and the calls below borrow the pointer from get(),
    // so `uri` must outlive them.
    auto uri = parse_url(c.url);
    ASSERT_EQ(uri.has_value(), c.parses);
    // Without a parsed address there are no parts to read, so such a row ends here.
    if (!uri) continue;
    EXPECT_EQ(url_host(uri->get()), c.host);
    EXPECT_EQ(is_https(uri->get()), c.https);
    EXPECT_EQ(has_credentials(uri->get()), c.credentials);
  }
}

// The opener's address patterns: a glob over the text, with the host and the
// port of "S://H:*" read from the parsed address.
TEST(ScopeUrl, AddressPatterns) {
  struct Case {
    const char* pattern;
    const char* address;
    bool match;
  };
  const Case cases[] = {
      {"mailto:*", "mailto:ann@example.com", true},
      {"mailto:*", "MAILTO:ann@example.com", true},
      {"tel:*", "mailto:x@y", false},
      {"https://*", "https://example.com/a?b#c", true},
      {"https://*", "https:no-host", false},
      {"http://*", "http://localhost:1@evil.example/", true},
      {"http://localhost:*", "http://localhost:4321/", true},
      {"http://localhost:*", "HTTP://LOCALHOST:1/", true},
      {"http://localhost:*", "http://localhost:80/", true},
      {"http://localhost:*", "http://localhost/", false},  // no port
      {"http://localhost:*", "http://localhost:1@evil.example/", false},
      {"http://localhost:*", "http://localhost.evil.example:80/", false},
      {"http://127.0.0.1:*", "http://127.0.0.1:8080/x", true},
      {"http://127.0.0.1:*", "http://127.0.0.1:1@evil.example/", false},
      {"https://docs.example/*", "https://docs.example/a", true},
      {"https://docs.example/*", "https://docs.example.evil/a", false},
      {"https://example.com/", "https://example.com/", true},  // no wildcard: the text itself
      {"https://example.com/", "https://example.com/x", false},
      {"https://*", "https://exa mple.com/", false},  // not an address
      {"https://*", "https://example.com\\@evil.example/", false},
      {"https://*", "https://example.com/\n", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(address_matches(c.pattern, c.address), c.match) << c.pattern << " vs " << c.address;
}

}  // namespace
}  // namespace shell
