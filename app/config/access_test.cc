/*
 * Pins the access rules by running them against fixed path variables, so the expected paths are
 * the same on any machine. The tests go from the table's contents, through who is admitted, to the
 * scope entries a call receives, and end with the consistency between operations and record
 * numbers. A change to the grants or records is expected to need a matching change in the counts
 * and lists here.
 */
#include "app/config/access.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

namespace studio::access {
namespace {

using shell::json;

// `$APPDATA` and `$APPLOCALDATA` share one folder here, so the global fs scope also meets entries
// that become equal only once they are expanded.
const shell::PathVariables kVars{{"$HOME", "/home/ann"},
                                 {"$APPDATA", "/home/ann/.local/share/desktop.tarnwick"},
                                 {"$APPLOCALDATA", "/home/ann/.local/share/desktop.tarnwick"},
                                 {"$APPCONFIG", "/home/ann/.config/desktop.tarnwick"},
                                 {"$APPCACHE", "/home/ann/.cache/desktop.tarnwick"},
                                 {"$APPLOG", "/home/ann/.local/state/desktop.tarnwick/logs"},
                                 {"$RESOURCE", "/usr/share/tarnwick-studio"}};

// The caller that holds the grants: the main window's label and, as the last value, true for an
// own page. The other callers below differ from it in the label, in that flag, or in both.
const Caller kMain{"main", "main", true};

TEST(Access, TheGrantedOperationsByFacility) {
  std::map<std::string, int> per_facility;
  std::set<std::string_view> names;
  // The facility is the text before the first dot. A name without a dot would be counted under its
  // whole text and make the map comparison fail.
  for (const GrantedOperation& g : granted_operations()) {
    // `insert` reports false for a repeated name. The lookup would hide such a repeat, since it
    // answers with the first row it finds.
    EXPECT_TRUE(names.insert(g.name).second) << "granted twice: " << g.name;
    per_facility[std::string(g.name.substr(0, g.name.find('.')))]++;
    for (const Grant& grant : g.grants) EXPECT_EQ(grant.window, "main");
  }
  // Whole maps are compared, so a facility that is new or gone fails as well as a wrong count. The
  // numbers add up to the 164 names checked below; adding an operation means raising both.
  const std::map<std::string, int> expected{
      {"app", 9},     {"deep_link", 2}, {"event", 4},         {"fs", 25},    {"http", 5},
      {"image", 5},   {"menu", 22},     {"notification", 17}, {"opener", 3}, {"os", 4},
      {"path", 8},    {"process", 2},   {"resource", 1},      {"secret", 4}, {"tray", 13},
      {"updater", 4}, {"window", 36}};
  EXPECT_EQ(per_facility, expected);
  // The shell's 158, the keyring's four, the tray's host query and the file's hash.
  EXPECT_EQ(names.size(), 164u);
}

TEST(Access, ChecksWithExactTexts) {
  struct Case {
    const char* name;
    Caller caller;
    bool passes;
  };
  // `other_own` changes just the window and `remote_in_main` just the origin, so together they
  // show that both conditions are needed for a facility operation. `chat` and `sign_in` fail on
  // both.
  const Caller chat{"chat", "chat", false};
  const Caller sign_in{"sign-in-1", "sign-in-1", false};
  const Caller other_own{"tools", "tools", true};
  const Caller remote_in_main{"main", "main", false};
  const Case cases[] = {
      {"fs.read_text_file", kMain, true},
      {"http.fetch", kMain, true},
      {"window.start_dragging", kMain, true},
      {"os.arch", kMain, true},
      {"event.listen", kMain, true},
      {"window.set_size", kMain, false},  // geometry changes are not granted
      {"window.center", kMain, false},
      {"window.set_fullscreen", kMain, false},
      {"window.unmaximize", kMain, false},
      {"webview.set_zoom", kMain, false},
      {"webview.internal_toggle_devtools", kMain, false},
      {"os.version", kMain, false},
      {"os.locale", kMain, false},
      {"fs.size", kMain, false},
      {"app.hide", kMain, false},
      {"nothing.at_all", kMain, false},
      {"FS.READ_TEXT_FILE", kMain, false},
      {"fs.read_text_file", chat, false},
      {"event.listen", sign_in, false},
      {"fs.read_text_file", other_own, false},  // an own page in another window
      {"event.listen", other_own, false},
      {"fs.read_text_file", remote_in_main, false},  // a remote page in the main window
      {"open_chat", kMain, true},                    // own commands: any own page
      {"open_chat", other_own, true},
      {"no_such_command", kMain, true},  // the dispatcher answers "not found"
      {"open_chat", chat, false},
      {"pty_open", sign_in, false},
      {"open_chat", remote_in_main, false},
  };
  // The error text is read only inside `if (!r)`, because calling `error()` on an `expected` that
  // holds a value is undefined.
  for (const Case& c : cases) {
    auto r = check(c.name, c.caller, kVars);
    EXPECT_EQ(r.has_value(), c.passes) << c.name << " from " << c.caller.window;
    if (!r) {
      EXPECT_EQ(r.error(), std::string("Command ") + c.name + " not allowed by ACL");
    }
  }
}

// Flattens a scope to one text per entry, taking "url" where there is no "path". An entry that
// failed to expand shows up as an empty string. The "app" key is lost, so tests that care about it
// compare the JSON entry itself.
std::vector<std::string> paths_of(const shell::ScopeSet& s) {
  std::vector<std::string> out;
  for (const json& e : s.allow) out.push_back(e.value("path", e.value("url", "")));
  return out;
}

TEST(Access, ScopesOfTheMatchedGrants) {
  // No scope record: an empty set.
  EXPECT_TRUE(check("window.show", kMain, kVars)->allow.empty());
  // Dereferencing the result without a test is valid only while the operation is granted to
  // `kMain`; a refused one holds no value.
  EXPECT_EQ(paths_of(*check("http.fetch_send", kMain, kVars)),
            std::vector<std::string>{"https://*"});

  // Two grants with records 16 and 17 (the same six patterns) merge to one list.
  const std::vector<std::string> workspace{"/home/ann/.local/share/desktop.tarnwick/**",
                                           "/usr/share/tarnwick-studio/**",
                                           "/home/ann/Tarnwick Studio",
                                           "/home/ann/Tarnwick Studio/**",
                                           "/home/ann/Tarnwick Studio/**/.*",
                                           "/home/ann/Tarnwick Studio/**/.*/**"};
  // The comparison includes order and length, so it would fail if the twelve entries of the two
  // records were not cut down to six, or if a later repeat were kept in place of the first.
  EXPECT_EQ(paths_of(*check("fs.exists", kMain, kVars)), workspace);
  EXPECT_EQ(paths_of(*check("fs.mkdir", kMain, kVars)), workspace);

  // Opening an address: record 20 plus a grant without a record.
  auto open_url = check("opener.open_url", kMain, kVars).value();
  // Asserts instead of expecting, because the next line indexes the list and must not run on a
  // shorter one. Three is the size of record 20 alone.
  ASSERT_EQ(open_url.allow.size(), 3u);
  EXPECT_EQ(open_url.allow[1], (json{{"app", true}, {"url", "http://localhost:*"}}));
  auto open_path = check("opener.open_path", kMain, kVars).value();
  EXPECT_EQ(open_path.allow[1],
            (json{{"app", "Visual Studio Code"}, {"path", "/home/ann/Tarnwick Studio/**"}}));

  // Only the start of the list is compared in order; the application's folders are then looked up
  // one by one, so their order among themselves is free.
  auto fs_global = paths_of(global_scope("fs", kVars));
  // The workspace patterns first, then the application's folders, each itself
  // and everything below it.
  EXPECT_TRUE(std::equal(workspace.begin(), workspace.end(), fs_global.begin()));
  for (const char* p :
       {"/home/ann/.config/desktop.tarnwick", "/home/ann/.config/desktop.tarnwick/**",
        "/home/ann/.local/share/desktop.tarnwick", "/home/ann/.cache/desktop.tarnwick/**",
        "/home/ann/.local/state/desktop.tarnwick/logs/**", "/usr/share/tarnwick-studio"})
    EXPECT_NE(std::find(fs_global.begin(), fs_global.end(), p), fs_global.end()) << p;
  EXPECT_EQ(paths_of(global_scope("opener", kVars)),
            (std::vector<std::string>{"mailto:*", "tel:*", "http://*", "https://*"}));
  // http has scope records for its calls but no global entries, so asking for its global scope
  // gives an empty list and not an error.
  EXPECT_TRUE(global_scope("http", kVars).allow.empty());
}

TEST(Access, TheFileManagerShowsTheAppsOwnFilesBelowTheHiddenFolders) {
  const auto reveal = check("opener.reveal_item_in_dir", kMain, kVars).value();
  // Tries a path against the allow entries of record 18, where one match is enough. Both entries
  // have a "path", which the lookup on a constant JSON object requires.
  auto admits = [&](std::string_view path) {
    return std::any_of(reveal.allow.begin(), reveal.allow.end(), [&](const json& e) {
      return shell::path_matches(e["path"].get<std::string>(), path);
    });
  };
  EXPECT_TRUE(admits("/home/ann/.local/share/desktop.tarnwick/backups/s1/r1.json.gz"));
  EXPECT_TRUE(admits("/home/ann/.local/share/desktop.tarnwick/logs/s1/r1.jsonl"));
  EXPECT_TRUE(admits("/home/ann/Tarnwick Studio/Linen Works/notes/2026-12-18/n1.json"));
  // Both refusals contain a hidden folder and lie outside the app's own: `.ssh` here, and below it
  // a neighbour under `.local/share`, which shows that the second entry does not open the whole of
  // `.local`.
  EXPECT_FALSE(admits("/home/ann/.ssh/id_rsa"));
  EXPECT_FALSE(admits("/home/ann/.local/share/other-app/file"));
}

TEST(Access, EveryScopeEntryExpands) {
  for (const ScopeRecord& r : scope_records())
    for (const json& e : r.allow)
      if (e.contains("path")) {
        EXPECT_TRUE(shell::expand_path_variables(e["path"].get<std::string>(), kVars)) << r.number;
      }
  for (const GrantedOperation& g : granted_operations())
    for (const Grant& grant : g.grants)
      if (grant.scope) {
        // The bounds are asserted before the number is used as an index, since a span does not
        // check it. The upper bound is the number of records and has to grow with them.
        ASSERT_GE(*grant.scope, 1);
        ASSERT_LE(*grant.scope, 20);
        const std::string_view facility = scope_records()[*grant.scope - 1].facility;
        // Catches a number that is in range but belongs to another facility: `fs.open` uses
        // records 14 and 16, read from indexes 13 and 15, and both must say "fs". The added dot
        // keeps a facility from matching a longer name that merely begins with it.
        EXPECT_TRUE(g.name.starts_with(std::string(facility) + ".")) << g.name;
      }
}

}  // namespace
}  // namespace studio::access
