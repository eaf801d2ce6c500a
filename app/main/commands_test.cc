/*
 * Calls the command handlers directly, without the dispatcher or its table, to check the layer
 * between the bridge's JSON arguments and the code that does the work. One test feeds arguments
 * that cannot be read and expects an error string; the other gives readable ones and checks the
 * answers. A refusal may come back as a successful result holding an object, as for
 * git_status_dirty, or as an error, as for script_trash.
 */
#include "app/history/commands.h"

#include <gtest/gtest.h>

#include "app/deploy/commands.h"
#include "app/workspace/commands.h"
#include "tests/native/testing.h"

namespace {

using json = nlohmann::json;
using testing_support::ScopedEnv;
using testing_support::TempDir;

using Handler = shell::Result (*)(const shell::Args&, const shell::CallContext&);

shell::Result call(Handler handler, const char* name, json args) {
  return handler(shell::Args(name, std::move(args)), shell::CallContext{"main", 1});
}

TEST(OutsideProgramCommands, UnreadableArgumentsGetTheBridgeError) {
  // Each row breaks one argument, named by `key`, by leaving it out or giving it a wrong type or
  // range: a limit of -1, a number as `sha`, the text "yes" for `json`.
  struct Case {
    Handler handler;
    const char* name;
    json args;
    const char* key;
  } cases[] = {
      {&git::git_status_dirty, "git_status_dirty", json::object(), "dir"},
      {&git::git_init_commit, "git_init_commit", {{"dir", "/x"}}, "message"},
      {&git::git_log, "git_log", {{"dir", "/x"}, {"limit", -1}}, "limit"},
      {&git::git_revert, "git_revert", {{"dir", "/x"}, {"sha", 7}}, "sha"},
      {&git::gh_repo_create, "gh_repo_create", {{"dir", "/x"}}, "name"},
      {&deploy::wrangler_deployments,
       "wrangler_deployments",
       {{"dir", "/x"}, {"manager", "npm"}, {"name", "w"}, {"json", "yes"}},
       "json"},
      {&deploy::wrangler_secret_put,
       "wrangler_secret_put",
       {{"dir", "/x"}, {"manager", "npm"}, {"name", "TARNWICK_DEPLOY_HOOK"}},
       "value"},
      {&scripts::note_trash, "note_trash", {{"path", nullptr}}, "path"},
  };
  for (const auto& c : cases) {
    auto r = call(c.handler, c.name, c.args);
    ASSERT_FALSE(r.has_value()) << c.name;
    // For the git_log row the error must contain "`limit` for command `git_log`".
    EXPECT_NE(r.error().find(std::string("`") + c.key + "` for command `" + c.name + "`"),
              std::string::npos)
        << r.error();
  }
}

TEST(OutsideProgramCommands, AnswerTheirObjectsAndMessages) {
  TempDir home;
  ScopedEnv home_var("HOME", home.str());
  std::filesystem::create_directories(home.path / "Tarnwick Studio" / "shop");

  auto status = call(&git::git_status_dirty, "git_status_dirty", {{"dir", home.str()}});
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(
      *status,
      (json{{"ran", false}, {"ok", false}, {"output", "That isn't a site's Astro project."}}));

  auto gh = call(&git::gh_status, "gh_status", json::object());
  ASSERT_TRUE(gh.has_value());
  // Whether gh is installed or signed in depends on the machine, so those fields are left
  // unchecked.
  EXPECT_EQ((*gh)["ran"], true);

  auto whoami =
      call(&deploy::wrangler_whoami, "wrangler_whoami", {{"dir", home.str()}, {"manager", "yarn"}});
  EXPECT_EQ(*whoami, (json{{"ran", false}}));

  // This folder was created above, so the refusal cannot come from a missing path.
  auto trashed = call(&scripts::script_trash, "script_trash",
                      {{"path", (home.path / "Tarnwick Studio" / "shop").string()}});
  ASSERT_FALSE(trashed.has_value());
  EXPECT_EQ(trashed.error(), "That isn't a script's folder.");
  auto note = call(&scripts::note_trash, "note_trash", {{"path", "/etc/passwd"}});
  EXPECT_EQ(note.error(), "That isn't a review note.");
}

}  // namespace
