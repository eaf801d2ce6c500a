/*
 * Exercises the sign-in query and repository creation against a fake gh, with real git
 * repositories under a temporary HOME. The fixture sets up the environment first, then makes
 * projects and signs in on request, so a test can look at the state before and after sign_in().
 * The fake keeps its repositories under ".fake-github" in that HOME, which lets the tests compare
 * commits on both sides of a push. Two environment variables steer it: one simulates a lost
 * network, the other changes what it prints on creation.
 */
#include "app/history/github.h"

#include <gtest/gtest.h>

#include "app/history/git.h"
#include "tests/native/testing.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing_support::git_in;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

// A folder rather than a program: it goes on the PATH, where "gh" is looked up.
const std::string kFakeGh = std::string(TARNWICK_SOURCE_DIR) + "/tests/peers/fake-gh";

// A temporary HOME with one site's project holding a first version, and the
// fake gh on the PATH.
struct GitHub {
  // Members are built in this order and destroyed in reverse. `home` has to come first because
  // `home_var` and `env` read its path, and it outlasts both.
  TempDir home;
  ScopedEnv home_var{"HOME", home.str()};
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv no_global{"GIT_CONFIG_GLOBAL", std::nullopt};
  ScopedEnv no_gh_config{"GH_CONFIG_DIR", std::nullopt};
  ScopedEnv no_token{"GH_TOKEN", std::nullopt};
  ScopedEnv online{"FAKE_GH_OFFLINE", std::nullopt};
  ScopedEnv says{"FAKE_GH_CREATE_SAYS", std::nullopt};
  // The fake's folder leads, so it is found before a gh installed in the system's folders, which
  // stay on the PATH for the other programs.
  shell::Env env{home.str(), kFakeGh + ":/usr/bin:/bin"};

  // The folders follow the layout that create_repo accepts as a site's project, and the commit
  // gives it the history it asks for. A failed commit is reported with EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  std::string project(const std::string& site) {
    fs::path dir = home.path / "Tarnwick Studio" / site / "astro";
    write_file(dir / "index.astro", "<h1>" + site + "</h1>\n");
    EXPECT_EQ(git::init_commit(env, dir.string(), "first")["ok"], true);
    return dir.string();
  }
  void sign_in() { run_gh({"auth", "login"}); }
  // ASSERT leaves this function but not the test that called it, so a failed sign-in is recorded
  // and the test goes on.
  void run_gh(std::vector<std::string> args) {
    shell::Run r = git::run(env, "gh", std::move(args), std::nullopt, std::chrono::seconds(20));
    ASSERT_TRUE(r.ok()) << r.err;
  }
};

TEST(GitHubCommands, TellsWhetherGhIsThereAndSignedIn) {
  GitHub g;
  // A folder of its own with nothing in it: the system's folders may hold a gh.
  TempDir empty;
  auto state = [](bool installed, bool logged_in, bool reachable) {
    return json{
        {"ran", true}, {"installed", installed}, {"loggedIn", logged_in}, {"reachable", reachable}};
  };
  EXPECT_EQ(git::gh_state(shell::Env{g.env.home, empty.str()}), state(false, false, true));
  EXPECT_EQ(git::gh_state(g.env), state(true, false, true));
  {
    // Offline, gh says a saved token is no longer valid: that is no network, not signed out.
    ScopedEnv offline("FAKE_GH_OFFLINE", "1");
    // No token is saved yet, so gh_state stops at its token check and does not reach the probe:
    // `reachable` stays true even offline.
    EXPECT_EQ(git::gh_state(g.env), state(true, false, true));
    ScopedEnv token("GH_TOKEN", "ghp_madeUp");
    // Now a token is found and the probe fails to connect, which is the one path that gives
    // `reachable` false.
    EXPECT_EQ(git::gh_state(g.env), state(true, false, false));
  }
  g.sign_in();
  EXPECT_EQ(git::gh_state(g.env), state(true, true, true));
  ScopedEnv offline("FAKE_GH_OFFLINE", "1");
  EXPECT_EQ(git::gh_state(g.env), state(true, false, false));
}

TEST(GitHubCommands, RefusesNamesGitHubWouldNotTake) {
  // These sit on the edges of the rule: 101 bytes is one too many while 100 passes below, and the
  // accented letter is two bytes outside the allowed set.
  for (std::string bad : {std::string(101, 'a'), std::string(".."), std::string("."),
                          std::string("my site"), std::string("owner/site"), std::string(""),
                          std::string("-site"), std::string("caf\xc3\xa9")})
    EXPECT_FALSE(git::is_repo_name(bad)) << bad;
  for (std::string good : {std::string("my.site_2-x"), std::string(100, 'a'), std::string("a")})
    EXPECT_TRUE(git::is_repo_name(good)) << good;

  GitHub g;
  g.sign_in();
  std::string dir = g.project("shop");
  EXPECT_EQ(git::create_repo(g.env, dir, "--help"),
            git::refused("That isn't a name GitHub accepts."));
  EXPECT_EQ(git::create_repo(g.env, dir + "/..", "shop"),
            git::refused("That isn't a site's Astro project."));
  // A project folder in the right place but without a repository passes the folder and name checks
  // and stops at the history check.
  fs::path bare = g.home.path / "Tarnwick Studio" / "fresh" / "astro";
  fs::create_directories(bare);
  EXPECT_EQ(git::create_repo(g.env, bare.string(), "fresh"),
            git::refused("The project has no history yet."));
  // The fake's store was not created, so none of the refused calls got as far as creating a
  // repository.
  EXPECT_FALSE(fs::exists(g.home.path / ".fake-github"));
}

TEST(GitHubCommands, CreatesTheRepositoryAddsTheRemoteAndPushes) {
  GitHub g;
  std::string dir = g.project("shop");

  // Signed out, gh itself fails, and its advice reaches the caller through `output`. The failure
  // must not be mistaken for a taken name.
  json signed_out = git::create_repo(g.env, dir, "shop-site");
  EXPECT_EQ(signed_out["ok"], false);
  EXPECT_EQ(signed_out["nameTaken"], false);
  EXPECT_NE(signed_out["output"].get<std::string>().find("gh auth login"), std::string::npos);

  g.sign_in();
  json created = git::create_repo(g.env, dir, "shop-site");
  EXPECT_EQ(created, (json{{"ran", true},
                           {"ok", true},
                           {"nameTaken", false},
                           {"url", "https://github.com/octo/shop-site"},
                           {"output", "https://github.com/octo/shop-site\n"}}));
  EXPECT_EQ(git_in(dir, {"config", "remote.origin.url"}), "https://github.com/octo/shop-site.git");
  fs::path bare = g.home.path / ".fake-github" / "octo" / "shop-site.git";
  // Equal HEAD commits show that the push took place, not just that the remote was added.
  EXPECT_EQ(git_in(bare, {"rev-parse", "HEAD"}), git_in(dir, {"rev-parse", "HEAD"}));

  // Later versions go through git_push to the same repository.
  write_file(fs::path(dir) / "about.astro", "about");
  ASSERT_EQ(git::commit_all(g.env, dir, "about")["committed"], true);
  EXPECT_EQ(git::push(g.env, dir)["ok"], true);
  EXPECT_EQ(git_in(bare, {"rev-parse", "HEAD"}), git_in(dir, {"rev-parse", "HEAD"}));

  // The same name again (GitHub ignores its letter case), from another site.
  json taken = git::create_repo(g.env, g.project("other"), "Shop-Site");
  EXPECT_EQ(taken["ok"], false);
  EXPECT_EQ(taken["nameTaken"], true) << taken.dump();
  EXPECT_EQ(taken["url"], nullptr);
}

TEST(GitHubCommands, FindsTheAddressInWhatGhSays) {
  GitHub g;
  g.sign_in();
  {
    ScopedEnv says("FAKE_GH_CREATE_SAYS", "sentence");
    json r = git::create_repo(g.env, g.project("a"), "a-site");
    EXPECT_EQ(r["ok"], true);
    EXPECT_EQ(r["url"], "https://github.com/octo/a-site");
  }
  {
    ScopedEnv says("FAKE_GH_CREATE_SAYS", "nothing");
    json r = git::create_repo(g.env, g.project("b"), "b-site");
    EXPECT_EQ(r["ok"], true);
    // Success without a printed address is still success, so callers must accept a null `url` when
    // `ok` is true.
    EXPECT_EQ(r["url"], nullptr);
  }
}

}  // namespace
