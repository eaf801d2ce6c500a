/*
 * Tests the wrangler functions by letting real npm or pnpm run a fake wrangler script inside a
 * temporary home. A Project prepares the folder and the environment; files under its home decide
 * whether the user is signed in and which workers exist, and show afterwards what was stored.
 * FAKE_WRANGLER_ variables switch on warnings, echoing, stalling and an offline network. The
 * environment belongs to the whole process, so these tests can't share one process in parallel
 * threads.
 */
#include "app/deploy/wrangler.h"

#include <gtest/gtest.h>

#include "tests/native/testing.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;

const std::string kFakeWrangler =
    std::string(TARNWICK_SOURCE_DIR) + "/tests/peers/fake-wrangler/wrangler";
const std::string kHook = "https://api.cloudflare.com/client/v4/workers/builds/deploy_hooks/5ec7e7";

// A site's project in the Studio folder with the fake wrangler as its own
// package, in a temporary HOME; npm has an empty configuration and a
// registry that refuses every connection, so any download attempt fails
// loudly.
struct Project {
  // Must stay the first member: the paths and variables below are initialised from it, in order of
  // declaration. Destruction runs the other way, so the folder outlives the guards whose values
  // point into it.
  TempDir home;
  fs::path dir = home.path / "Tarnwick Studio" / "shop" / "astro";
  fs::path npm_cache = home.path / "npm-cache";
  // The home is given twice: env.home serves the folder check, while spawn_for passes no HOME on,
  // so the child programs take it from the process.
  ScopedEnv home_var{"HOME", home.str()};
  ScopedEnv xdg{"XDG_CONFIG_HOME", std::nullopt};
  // No value here, so that a token in the developer's own environment can't decide the signed-in
  // cases.
  ScopedEnv token{"CLOUDFLARE_API_TOKEN", std::nullopt};
  ScopedEnv userconfig{"npm_config_userconfig", (home.path / "npmrc").string()};
  ScopedEnv registry{"npm_config_registry", "http://127.0.0.1:9/"};
  ScopedEnv cache{"npm_config_cache", npm_cache.string()};
  ScopedEnv notifier{"npm_config_update_notifier", "false"};
  ScopedEnv warn{"FAKE_WRANGLER_WARN", std::nullopt};
  ScopedEnv echo{"FAKE_WRANGLER_ECHO", std::nullopt};
  // npm has to be in one of these two folders for the tests that run it.
  shell::Env env{home.str(), "/usr/bin:/bin"};

  Project(bool installed = true) {
    write_file(home.path / "npmrc", "");
    write_file(dir / "package.json", R"({"name":"shop-site","version":"1.0.0","private":true})");
    write_file(dir / "wrangler.toml", "name = \"shop-site\"\n");
    if (installed) {
      fs::create_directories(dir / "node_modules" / ".bin");
      // A link is enough, since the check for a local wrangler follows it to the executable
      // script.
      fs::create_symlink(kFakeWrangler, dir / "node_modules" / ".bin" / "wrangler");
    }
  }
  // Replaces the whole file, so it also renews a login that a test wrote as expired.
  void sign_in() {
    write_file(home.path / ".config/.wrangler/config/default.toml", "oauth_token = \"t\"\n");
  }
  // The fake's record of one worker: tests write its `deployments` file and read back what was
  // stored under `secrets`.
  fs::path worker(const std::string& name) { return home.path / ".fake-cloudflare/workers" / name; }
  std::string d() const { return dir.string(); }
};

TEST(Wrangler, RefusesBadArgumentsWithoutRunningAnything) {
  Project p;
  const json none{{"ran", false}};
  const json no_secret{{"ran", false}, {"ok", false}};
  EXPECT_EQ(deploy::whoami(p.env, p.d(), "yarn"), none);
  EXPECT_EQ(deploy::whoami(p.env, p.d() + "/missing", "npm"), none);
  // An empty folder as PATH: the project and its wrangler are in order, but the manager can't be
  // found.
  TempDir no_programs;
  EXPECT_EQ(deploy::whoami(shell::Env{p.env.home, no_programs.str()}, p.d(), "npm"), none);
  // 64 bytes is one over the limit; the others hold a dot, start with a hyphen or are empty.
  for (std::string name :
       {std::string(64, 'w'), std::string("shop.site"), std::string("-x"), std::string("")})
    EXPECT_EQ(deploy::deployments(p.env, p.d(), "npm", name, false), none) << name;

  EXPECT_EQ(deploy::secret_put(p.env, p.d(), "npm", "OTHER_SECRET", "v"), no_secret);
  EXPECT_EQ(deploy::secret_put(p.env, p.d(), "bun", "TARNWICK_DEPLOY_HOOK", "v"), no_secret);
  // The explicit length 3 keeps the NUL and the "b" after it in the string. 2049 bytes is one over
  // the limit.
  for (std::string value : {std::string("a\nb"), std::string("a\rb"), std::string("a\0b", 3),
                            std::string(""), std::string(2049, 'v')})
    EXPECT_EQ(deploy::secret_put(p.env, p.d(), "npm", "TARNWICK_DEPLOY_HOOK", value), no_secret);
  EXPECT_FALSE(fs::exists(p.npm_cache));

  // The longest value allowed, 2048 bytes, is accepted. The stored file equals it exactly, without
  // the line feed that secret_put adds to end the input.
  p.sign_in();
  json longest =
      deploy::secret_put(p.env, p.d(), "npm", "TARNWICK_WEBHOOK_TOKEN", std::string(2048, 'v'));
  EXPECT_EQ(longest["ran"], true);
  EXPECT_EQ(read_file(p.worker("shop-site") / "secrets/TARNWICK_WEBHOOK_TOKEN"),
            std::string(2048, 'v'));
}

TEST(Wrangler, RunsOnlyInASiteProjectOfTheStudioFolder) {
  // Each folder holds a wrangler of its own that would leave a mark.
  Project p;
  TempDir outside;
  fs::path mark = p.home.path / "ran";
  // Puts a wrangler in `dir` that creates the mark file when run, and returns the folder's path
  // for the list of cases.
  auto planted = [&](const fs::path& dir) {
    testing_support::write_script(dir / "node_modules" / ".bin" / "wrangler",
                                  "#!/bin/sh\ntouch '" + mark.string() + "'\n");
    return dir.string();
  };
  const std::string site = (p.home.path / "Tarnwick Studio" / "shop").string();
  planted(outside.path / "astro");
  // In order: a folder outside the Studio folder, one lacking the shop level, a path that climbs
  // out, a folder nested too deep, and a valid path followed by a NUL and more text.
  const std::string cases[] = {
      (outside.path / "astro").string(),
      planted(p.home.path / "Tarnwick Studio" / "astro"),
      [&] {
        std::string up = site + "/astro";
        // Thirty steps up are more than the path is deep; at the root, ".." stays at the root, so
        // the rest leads to the outside folder. A check of the path's beginning alone would accept
        // this.
        for (int i = 0; i < 30; ++i) up += "/..";
        return up + outside.path.string() + "/astro";
      }(),
      planted(p.dir / "sub" / "astro"),
      std::string(p.d() + std::string("\0/x", 3)),
  };
  const json none{{"ran", false}};
  const json no_secret{{"ran", false}, {"ok", false}};
  for (const auto& dir : cases) {
    SCOPED_TRACE(dir);
    EXPECT_EQ(deploy::whoami(p.env, dir, "npm"), none);
    EXPECT_EQ(deploy::deployments(p.env, dir, "npm", "shop-site", true), none);
    EXPECT_EQ(deploy::secret_put(p.env, dir, "npm", "TARNWICK_DEPLOY_HOOK", "v"), no_secret);
  }
  // The answers alone would not show a wrangler that ran and was then reported as refused; the
  // mark would.
  EXPECT_FALSE(fs::exists(mark));
  // The proper project still runs in the same environment, so the refusals above come from the
  // folders.
  EXPECT_EQ(deploy::whoami(p.env, p.d(), "npm")["ran"], true);
}

TEST(Wrangler, WithoutALocalWranglerNeitherManagerRuns) {
  Project p(false);
  for (std::string manager : {"npm", "pnpm"}) {
    EXPECT_EQ(deploy::whoami(p.env, p.d(), manager),
              (json{{"ran", true}, {"code", 1}, {"output", "not installed"}}));
    EXPECT_EQ(deploy::secret_put(p.env, p.d(), manager, "TARNWICK_DEPLOY_HOOK", kHook),
              (json{{"ran", true}, {"ok", false}, {"code", 1}, {"output", "not installed"}}));
  }
  EXPECT_FALSE(fs::exists(p.npm_cache));  // npm never started
}

TEST(Wrangler, WhoamiThroughNpm) {
  Project p;
  json out = deploy::whoami(p.env, p.d(), "npm");
  EXPECT_EQ(out["ran"], true);
  // Signed out, wrangler still exits with 0, so the code can't tell the two states apart; the text
  // has to.
  EXPECT_EQ(out["code"], 0);
  EXPECT_NE(out["output"].get<std::string>().find("You are not authenticated"), std::string::npos);

  p.sign_in();
  json in = deploy::whoami(p.env, p.d(), "npm");
  EXPECT_EQ(in["code"], 0);
  EXPECT_NE(in["output"].get<std::string>().find("associated with the email dev@example.com."),
            std::string::npos)
      << in.dump();
  EXPECT_FALSE(fs::exists(p.npm_cache / "_cacache"));  // nothing downloaded
}

TEST(Wrangler, DeploymentsInTextAndJson) {
  Project p;
  p.sign_in();
  // The worker does not exist yet. Wrangler did run, so this is `ran` true with code 1 and its
  // message, not a refusal.
  json missing = deploy::deployments(p.env, p.d(), "npm", "shop-site", true);
  EXPECT_EQ(missing["code"], 1);
  EXPECT_NE(missing["output"].get<std::string>().find("[code: 10007]"), std::string::npos);

  // Written oldest first; the JSON list below has the newest first.
  write_file(p.worker("shop-site") / "deployments",
             "2026-10-01T09:00:00.000Z\n2026-10-08T11:00:00.000Z\n");
  json text = deploy::deployments(p.env, p.d(), "npm", "shop-site", false);
  EXPECT_EQ(text["code"], 0);
  EXPECT_NE(text["output"].get<std::string>().find("Created:     2026-10-08T11:00:00.000Z"),
            std::string::npos);

  ScopedEnv warn("FAKE_WRANGLER_WARN", "1");
  json listed = deploy::deployments(p.env, p.d(), "npm", "shop-site", true);
  std::string output = listed["output"];
  // The warning follows the list in the joined output, so parsing it all would fail. The list ends
  // at a "]" alone on its line; end + 3 takes in that bracket and both line feeds.
  size_t end = output.find("\n]\n");
  ASSERT_NE(end, std::string::npos) << output;
  json parsed = json::parse(output.substr(0, end + 3));
  ASSERT_EQ(parsed.size(), 2u);
  EXPECT_EQ(parsed[0]["created_on"], "2026-10-08T11:00:00.000Z");
  EXPECT_NE(output.find("[WARNING]", end), std::string::npos);  // standard error after it
}

TEST(Wrangler, SecretPutHidesTheValueAndTellsANewWorkerApart) {
  Project p;
  p.sign_in();
  // Makes the fake print the value it receives, which gives scrub something to hide.
  ScopedEnv echo("FAKE_WRANGLER_ECHO", "1");

  // No worker yet: wrangler makes an empty one and says success.
  json fresh = deploy::secret_put(p.env, p.d(), "npm", "TARNWICK_DEPLOY_HOOK", kHook);
  EXPECT_EQ(fresh["ran"], true);
  EXPECT_EQ(fresh["code"], 0);
  EXPECT_EQ(fresh["ok"], false);
  std::string said = fresh["output"];
  EXPECT_NE(said.find("doesn't seem to be a Worker"), std::string::npos) << said;

  // The same call again: the first one left a worker behind, so this time ok is true. The two
  // calls can't change places.
  json stored = deploy::secret_put(p.env, p.d(), "npm", "TARNWICK_DEPLOY_HOOK", kHook);
  EXPECT_EQ(stored["ok"], true) << stored.dump();
  std::string output = stored["output"];
  EXPECT_EQ(output.find(kHook), std::string::npos);
  // A piece from the middle of the value, to catch one that was hidden in part.
  EXPECT_EQ(output.find("deploy_hooks"), std::string::npos);
  EXPECT_NE(output.find("[hidden]"), std::string::npos) << output;
  // The cut counts characters, and one takes up to 4 bytes in UTF-8: 600 x 4 = 2400 bytes.
  EXPECT_LE(output.size(), 600u * 4);
  EXPECT_EQ(read_file(p.worker("shop-site") / "secrets/TARNWICK_DEPLOY_HOOK"), kHook);

  json signed_out_answer;
  {
    // A second home without a login. Its guards replace the process's variables while it lives, so
    // it is kept to this block.
    Project q;
    signed_out_answer = deploy::secret_put(q.env, q.d(), "npm", "TARNWICK_WEBHOOK_TOKEN", "tok");
  }
  EXPECT_EQ(signed_out_answer["ok"], false);
  EXPECT_EQ(signed_out_answer["code"], 1);
}

TEST(Wrangler, ASecretPutThatStallsIsGivenUp) {
  Project p;
  p.sign_in();
  ScopedEnv stall("FAKE_WRANGLER_STALL", "30");
  // One second in place of the default 60 keeps the test short. The answer is the plain refusal,
  // without a code or any output gathered until then.
  EXPECT_EQ(deploy::secret_put(p.env, p.d(), "npm", "TARNWICK_DEPLOY_HOOK", kHook, 1s),
            (json{{"ran", false}, {"ok", false}}));
}

TEST(Wrangler, ScrubHidesTheValueAroundControlCharacters) {
  struct Case {
    const char* name;
    std::string text, value, want;
  } cases[] = {
      {"plain", "got tok123 ok", "tok123", "got [hidden] ok"},
      {"split by a control character",
       "got tok\x1b"
       "123",
       "tok123", "got [hidden]"},
      {"a value holding a tab, printed without it", "got ab", "a\tb", "got [hidden]"},
      {"colours around it", "\x1b[1mtok123\x1b[0m", "tok123", "[hidden]"},
      {"split by a colour", "got tok\x1b[1m123", "tok123", "got [hidden]"},
  };
  // "plain" is hidden by the first pass. The split values join up once the filter drops the
  // control character or the whole colour code, and the second pass finds them. The tab case needs
  // the third pass, which searches for the filtered value.
  for (const auto& c : cases) EXPECT_EQ(deploy::scrub(c.text, c.value), c.want) << c.name;
  // The text does not contain "v", so just the cut changes it, from 700 to 600 characters.
  EXPECT_EQ(deploy::scrub(std::string(700, 'x'), "v").size(), 600u);
}

// What the real wrangler prints when its login lapsed, or when it can't reach
// Cloudflare, reaches the note whole: its error lines in plain text, the
// stack trace under the first left out so that the second fits the cut.
TEST(Wrangler, SecretPutKeepsTheLinesThatTellALapsedLoginOrNoNetwork) {
  Project p;
  // A login that is present but expired, unlike the missing one in the tests above.
  write_file(p.home.path / ".config/.wrangler/config/default.toml",
             "oauth_token = \"t\"\nexpiration_time = \"2020-01-01T00:00:00.000Z\"\n");
  json lapsed = deploy::secret_put(p.env, p.d(), "npm", "TARNWICK_DEPLOY_HOOK", kHook);
  EXPECT_EQ(lapsed["ok"], false);
  const std::string out = lapsed["output"];
  EXPECT_NE(out.find("✘ [ERROR] Failed to fetch auth token"), std::string::npos) << out;
  EXPECT_NE(out.find("✘ [ERROR] In a non-interactive environment"), std::string::npos) << out;
  EXPECT_NE(out.find("CLOUDFLARE_API_TOKEN."), std::string::npos) << out;
  // What would be left of a red colour code if just its escape character were dropped.
  EXPECT_EQ(out.find("[31m"), std::string::npos) << out;
  EXPECT_EQ(out.find(" at "), std::string::npos) << out;
  // Three line feeds in a row would mean two blank lines together; a single blank line makes two.
  EXPECT_EQ(out.find("\n\n\n"), std::string::npos) << out;

  p.sign_in();
  ScopedEnv offline("FAKE_WRANGLER_OFFLINE", "1");
  json unreachable = deploy::secret_put(p.env, p.d(), "npm", "TARNWICK_DEPLOY_HOOK", kHook);
  EXPECT_EQ(unreachable["ok"], false);
  EXPECT_NE(unreachable["output"].get<std::string>().find(
                "▲ [WARNING] A fetch request failed, likely due to a connectivity issue."),
            std::string::npos)
      << unreachable.dump();
}

TEST(Wrangler, ThroughPnpm) {
  // The project's own pnpm (a development package) comes first.
  const std::string path = TARNWICK_SOURCE_DIR "/node_modules/.bin:/usr/local/bin:/usr/bin:/bin";
  // pnpm may be missing on a machine, and then the test is skipped, not failed.
  if (!shell::find_in(path, "pnpm")) GTEST_SKIP() << "pnpm is not installed";
  Project p;
  // Replaces the Project's short PATH, so that the lookup and the child process both use the
  // folders searched above.
  p.env.path = path;
  p.sign_in();
  json in = deploy::whoami(p.env, p.d(), "pnpm");
  EXPECT_EQ(in["code"], 0) << in.dump();
  EXPECT_NE(in["output"].get<std::string>().find("associated with the email"), std::string::npos);
  json stored = deploy::secret_put(p.env, p.d(), "pnpm", "TARNWICK_WEBHOOK_TOKEN", "tok-9f2");
  EXPECT_EQ(stored["ran"], true) << stored.dump();
  // The token is read back from the fake's files, which shows that pnpm passes standard input
  // through to wrangler.
  EXPECT_EQ(read_file(p.worker("shop-site") / "secrets/TARNWICK_WEBHOOK_TOKEN"), "tok-9f2");
}

}  // namespace
