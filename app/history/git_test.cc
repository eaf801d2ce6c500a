#include "app/history/git.h"

#include <gtest/gtest.h>

#include "tests/native/testing.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing_support::git_in;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;
using testing_support::write_file;
using testing_support::write_script;
using namespace std::chrono_literals;

// A temporary HOME with a Studio folder and one site's project folder; git
// sees only the configuration written here.
struct Studio {
  TempDir home;
  ScopedEnv home_var{"HOME", home.str()};
  ScopedEnv no_system{"GIT_CONFIG_NOSYSTEM", "1"};
  ScopedEnv no_global{"GIT_CONFIG_GLOBAL", std::nullopt};
  ScopedEnv no_xdg{"XDG_CONFIG_HOME", std::nullopt};
  fs::path root = home.path / "Tarnwick Studio";
  fs::path site = root / "shop";
  fs::path project = site / "astro";
  shell::Env env{home.str(), "/usr/bin:/bin"};

  Studio() { fs::create_directories(project); }
  std::string dir() const { return project.string(); }
  std::string head() const { return git_in(project, {"rev-parse", "HEAD"}); }
  void commit_file(const std::string& name, const std::string& text, const std::string& message) {
    write_file(project / name, text);
    auto r = git::commit_all(env, dir(), message);
    ASSERT_EQ(r["committed"], true) << r.dump();
  }
};

TEST(GitRun, ANonExecutableGitAnswersTheDefaultRun) {
  TempDir dir;
  write_file(dir.path / "git", "not executable");
  shell::Env env{std::nullopt, dir.str()};
  shell::Run missing = git::run(env, "git", {"status"}, std::nullopt, 20s);
  EXPECT_FALSE(missing.done);
  EXPECT_TRUE(missing.out.empty());
}

TEST(GitRun, GitRunsWithItsFixedEnvironmentKeptToItsFolder) {
  TempDir dir;
  write_script(dir.path / "bin" / "git",
               "#!/bin/sh\nenv\necho cwd=$(pwd)\necho stdin=$(readlink /proc/self/fd/0)\n");
  std::filesystem::create_directories(dir.path / "site" / "astro");
  ScopedEnv git_dir("GIT_DIR", "/elsewhere/.git");
  ScopedEnv work_tree("GIT_WORK_TREE", "/elsewhere");
  shell::Env env{std::nullopt, (dir.path / "bin").string() + ":/usr/bin:/bin"};
  std::string project = (dir.path / "site" / "astro").string();
  shell::Run run = git::run(env, "git", {"status"}, project, 20s);
  ASSERT_TRUE(run.ok()) << run.err;
  for (const std::string& line : std::vector<std::string>{
           "GIT_TERMINAL_PROMPT=0", "GIT_EDITOR=true", "GIT_PAGER=cat", "GH_PROMPT_DISABLED=1",
           "GH_NO_UPDATE_NOTIFIER=1", "NO_COLOR=1", "LC_ALL=C", "PATH=" + *env.path,
           "GIT_CEILING_DIRECTORIES=" + (dir.path / "site").string(), "cwd=" + project,
           "stdin=/dev/null"})
    EXPECT_NE(run.out.find("\n" + line + "\n"), std::string::npos) << line;
  EXPECT_EQ(run.out.find("GIT_DIR="), std::string::npos);
  EXPECT_EQ(run.out.find("GIT_WORK_TREE="), std::string::npos);
}

TEST(GitCommands, ChecksTheProjectFolder) {
  Studio s;
  TempDir outside;
  fs::create_directories(s.project / "src");
  fs::create_directories(s.root / "astro");
  fs::create_directories(s.site / "Astro");
  fs::create_directories(outside.path / "astro");
  fs::create_symlink(s.project, outside.path / "link-in");
  fs::create_directories(s.root / "other");
  fs::create_symlink(outside.path / "astro", s.root / "other" / "astro");

  const std::string not_project = "That isn't a site's Astro project.";
  struct Case {
    std::string name, dir, want;  // want: the canonical folder or the refusal
  } cases[] = {
      {"the project", s.dir(), s.dir()},
      {"with .. inside", (s.project / "src" / "..").string(), s.dir()},
      {"a link from elsewhere into it", (outside.path / "link-in").string(), s.dir()},
      {"its src folder", (s.project / "src").string(), not_project},
      {"astro right in the Studio folder", (s.root / "astro").string(), not_project},
      {"wrong case", (s.site / "Astro").string(), not_project},
      {"a link inside pointing outside", (s.root / "other" / "astro").string(), not_project},
      {"the Studio folder", s.root.string(), not_project},
      {"missing", (s.site / "gone").string(), "The project's folder isn't there."},
      {"cut at a NUL", s.dir() + std::string("\0/x", 3),
       "The folder's path holds a NUL character."},
  };
  for (const auto& c : cases) {
    auto got = shell::checked_dir(c.dir, s.env.home);
    EXPECT_EQ(got ? *got : got.error(), c.want) << c.name;
  }
  EXPECT_EQ(shell::checked_dir(s.dir(), std::nullopt).error(), "Studio's folder isn't there.");
  EXPECT_EQ(shell::checked_dir(s.dir(), outside.str()).error(), "Studio's folder isn't there.");

  // Every command answers the refusal object and runs nothing.
  json refusal = git::refused(not_project);
  EXPECT_EQ(refusal.dump(),
            R"({"ok":false,"output":"That isn't a site's Astro project.","ran":false})");
  std::string src = (s.project / "src").string();
  EXPECT_EQ(git::status_dirty(s.env, src), refusal);
  EXPECT_EQ(git::init_commit(s.env, src, "x"), refusal);
  EXPECT_EQ(git::log(s.env, src, 5), refusal);
  EXPECT_EQ(git::push(s.env, src), refusal);
  EXPECT_FALSE(fs::exists(s.project / "src" / ".git"));
}

TEST(GitCommands, TheProjectsOwnSettingsStartNoProgram) {
  // Each setting names a program that leaves a mark; none may run.
  Studio s;
  write_file(s.project / "a.txt", "a");
  ASSERT_EQ(git::init_commit(s.env, s.dir(), "first")["ok"], true);
  fs::path mark = s.home.path / "ran";
  write_script(s.home.path / "mark",
               "#!/bin/sh\necho \"$0 $*\" >> '" + mark.string() + "'\nexit 1\n");
  const std::string program = (s.home.path / "mark").string();
  TempDir remotes;
  git_in(remotes.path, {"init", "-q", "--bare", "site.git"});
  git_in(s.project, {"remote", "add", "origin", (remotes.path / "site.git").string()});
  write_script(s.project / ".git" / "hooks" / "pre-commit", "#!/bin/sh\n" + program + "\n");
  write_script(s.project / ".git" / "hooks" / "pre-push", "#!/bin/sh\n" + program + "\n");

  // Switched off for every run: the repository still works.
  for (auto [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"core.fsmonitor", program},
           {"core.hooksPath", (s.home.path / "hooks").string()},
           {"core.sshCommand", program},
           {"protocol.ext.allow", "always"}})
    git_in(s.project, {"config", key, value});
  write_script(s.home.path / "hooks" / "pre-commit", "#!/bin/sh\n" + program + "\n");
  git_in(s.project, {"remote", "add", "by-ssh", "ssh://example.invalid/site.git"});
  git_in(s.project, {"remote", "add", "by-command", "ext::" + program + " %S"});
  EXPECT_EQ(git::status_dirty(s.env, s.dir())["repo"], true);
  s.commit_file("b.txt", "b", "second");
  EXPECT_EQ(git::push(s.env, s.dir())["ok"], true);
  EXPECT_EQ(git::log(s.env, s.dir(), 5)["commits"].size(), 2u);
  EXPECT_FALSE(git::run(s.env, "git", {"push", "by-ssh", "HEAD"}, s.dir(), 20s).ok());
  EXPECT_FALSE(git::run(s.env, "git", {"push", "by-command", "HEAD"}, s.dir(), 20s).ok());
  EXPECT_FALSE(fs::exists(mark)) << read_file(mark);

  // Refused, naming the setting, before git runs there at all.
  write_file(s.project / ".gitattributes", "* filter=mark diff=mark merge=mark\n");
  const std::pair<std::string, std::string> refused[] = {
      {"filter.mark.clean", program},
      {"filter.mark.process", program},
      {"diff.mark.textconv", program},
      {"diff.external", program},
      {"merge.mark.driver", program},
      {"credential.helper", program},
      {"credential.https://example.invalid.helper", program},
      {"remote.origin.receivepack", program},
      {"core.gitProxy", program},
      {"core.askPass", program},
  };
  for (const auto& [key, value] : refused) {
    SCOPED_TRACE(key);
    git_in(s.project, {"config", key, value});
    write_file(s.project / "c.txt", key);
    for (json answer : {git::status_dirty(s.env, s.dir()), git::commit_all(s.env, s.dir(), "x"),
                        git::push(s.env, s.dir()), git::log(s.env, s.dir(), 5)}) {
      EXPECT_EQ(answer["ran"], false) << answer.dump();
      std::string output = answer["output"];
      EXPECT_NE(output.find("The project's git settings name a program"), std::string::npos)
          << output;
    }
    git_in(s.project, {"config", "--unset-all", key});
  }
  // A setting in a file the configuration includes counts as its own.
  write_file(s.home.path / "included", "[filter \"mark\"]\n\tclean = " + program + "\n");
  git_in(s.project, {"config", "include.path", (s.home.path / "included").string()});
  EXPECT_EQ(git::commit_all(s.env, s.dir(), "x")["ran"], false);
  EXPECT_FALSE(fs::exists(mark)) << read_file(mark);
}

TEST(GitCommands, HistoryFromNothingToSeveralVersions) {
  Studio s;
  EXPECT_EQ(
      git::status_dirty(s.env, s.dir()),
      (json{
          {"ran", true}, {"repo", false}, {"dirty", false}, {"remote", nullptr}, {"commits", 0}}));
  EXPECT_EQ(git::log(s.env, s.dir(), 10),
            (json{{"ran", true}, {"ok", true}, {"commits", json::array()}}));
  EXPECT_EQ(git::commit_all(s.env, s.dir(), "x"), git::refused("The project has no history yet."));
  TempDir no_programs;
  EXPECT_EQ(git::status_dirty(shell::Env{s.env.home, no_programs.str()}, s.dir())["ran"], false);

  write_file(s.project / "index.astro", "<h1>Hi</h1>\n");
  json first = git::init_commit(s.env, s.dir(), "First version\nwith details");
  EXPECT_EQ(first["ok"], true) << first.dump();
  EXPECT_EQ(first["committed"], true);
  EXPECT_EQ(git_in(s.project, {"log", "-1", "--format=%s|%an|%ae"}),
            "First version|Tarnwick Studio|studio@tarnwick.invalid");

  EXPECT_EQ(
      git::status_dirty(s.env, s.dir()),
      (json{{"ran", true}, {"repo", true}, {"dirty", false}, {"remote", nullptr}, {"commits", 1}}));
  EXPECT_EQ(git::commit_all(s.env, s.dir(), "nothing"),
            (json{{"committed", false}, {"ok", true}, {"output", ""}, {"ran", true}}));
  EXPECT_EQ(git_in(s.project, {"rev-list", "--count", "HEAD"}), "1");

  write_file(s.project / "about.astro", "<p>About</p>\n");
  EXPECT_EQ(git::status_dirty(s.env, s.dir())["dirty"], true);

  struct Case {
    std::string message, subject;
  } messages[] = {
      {"   ", "Saved by Tarnwick Studio"},
      {std::string(300, 'm'), std::string(200, 'm')},
      {"Tab\there\r\nsecond line", "Tabhere"},
  };
  int n = 0;
  for (const auto& c : messages) {
    write_file(s.project / ("page" + std::to_string(n++) + ".astro"), "x");
    ASSERT_EQ(git::commit_all(s.env, s.dir(), c.message)["committed"], true);
    EXPECT_EQ(git_in(s.project, {"log", "-1", "--format=%s"}), c.subject);
  }

  json all = git::log(s.env, s.dir(), 500);
  ASSERT_EQ(all["commits"].size(), 4u) << all.dump();
  EXPECT_EQ(all["commits"][0]["sha"], s.head());
  EXPECT_EQ(all["commits"][0]["message"], "Tabhere");
  EXPECT_EQ(all["commits"][3]["message"], "First version");
  EXPECT_EQ(all["commits"][0]["date"], git_in(s.project, {"log", "-1", "--format=%cI"}));
  EXPECT_EQ(git::log(s.env, s.dir(), 0)["commits"].size(), 1u);
}

TEST(GitCommands, KeepsTheUsersOwnIdentity) {
  Studio s;
  write_file(s.home.path / ".gitconfig",
             "[user]\n\tname = Ada\n\temail = ada@example.com\n"
             "[commit]\n\tgpgsign = true\n");
  write_file(s.project / "a.txt", "a");
  ASSERT_EQ(git::init_commit(s.env, s.dir(), "mine")["ok"], true);
  EXPECT_EQ(git_in(s.project, {"log", "-1", "--format=%an <%ae>"}), "Ada <ada@example.com>");

  // A name without an address is no identity.
  write_file(s.home.path / ".gitconfig", "[user]\n\tname = Ada\n");
  EXPECT_EQ(git::with_identity(s.env, s.dir(), {"commit", "-m", "x"}),
            (std::vector<std::string>{"-c", "user.name=Tarnwick Studio", "-c",
                                      "user.email=studio@tarnwick.invalid", "-c",
                                      "commit.gpgsign=false", "commit", "-m", "x"}));
}

TEST(GitCommands, UnbornRepositoryHasAnEmptyHistory) {
  Studio s;
  git_in(s.project, {"init", "-q"});
  EXPECT_EQ(git::log(s.env, s.dir(), 10),
            (json{{"commits", json::array()}, {"ok", true}, {"ran", true}}));
  EXPECT_EQ(git::status_dirty(s.env, s.dir())["commits"], 0);
}

TEST(GitCommands, RevertUndoesOneVersion) {
  Studio s;
  write_file(s.project / "a.txt", "one\n");
  ASSERT_EQ(git::init_commit(s.env, s.dir(), "first")["ok"], true);
  std::string first = s.head();
  s.commit_file("a.txt", "two\n", "second");
  std::string second = s.head();

  const std::string not_there = "That version isn't in the history.";
  EXPECT_EQ(git::revert(s.env, s.dir(), "HEAD"), git::refused(not_there));
  EXPECT_EQ(git::revert(s.env, s.dir(), second.substr(0, 6)), git::refused(not_there));
  EXPECT_EQ(git::revert(s.env, s.dir(), "abcdef1234")["output"], not_there);
  EXPECT_EQ(git::revert(s.env, s.dir(), first)["output"], "The first version can't be undone.");

  json undone = git::revert(s.env, s.dir(), second.substr(0, 7));
  EXPECT_EQ(undone, (json{{"ran", true}, {"ok", true}, {"conflict", false}, {"output", ""}}));
  EXPECT_EQ(read_file(s.project / "a.txt"), "one\n");
  EXPECT_EQ(git_in(s.project, {"rev-list", "--count", "HEAD"}), "3");

  // A merge commit.
  git_in(s.project, {"checkout", "-q", "-b", "side"});
  s.commit_file("b.txt", "side\n", "side work");
  git_in(s.project, {"checkout", "-q", "-"});
  s.commit_file("c.txt", "main\n", "main work");
  git_in(s.project,
         {"-c", "user.name=t", "-c", "user.email=t@t", "merge", "-q", "--no-edit", "side"});
  EXPECT_EQ(git::revert(s.env, s.dir(), s.head())["output"],
            "This version joins two lines of work and can't be undone here.");
}

TEST(GitCommands, AConflictingRevertLeavesTheProjectAsItWas) {
  Studio s;
  write_file(s.project / "a.txt", "one\n");
  ASSERT_EQ(git::init_commit(s.env, s.dir(), "first")["ok"], true);
  s.commit_file("a.txt", "two\n", "second");
  std::string second = s.head();
  s.commit_file("a.txt", "three\n", "third");
  std::string third = s.head();

  json r = git::revert(s.env, s.dir(), second);
  EXPECT_EQ(r["ok"], false);
  EXPECT_EQ(r["conflict"], true) << r.dump();
  EXPECT_EQ(s.head(), third);
  EXPECT_EQ(git_in(s.project, {"status", "--porcelain"}), "");
  EXPECT_EQ(read_file(s.project / "a.txt"), "three\n");
  EXPECT_FALSE(fs::exists(s.project / ".git" / "REVERT_HEAD"));
}

TEST(GitCommands, PushReachesTheRemoteAndNeverAParentRepository) {
  Studio s;
  TempDir remotes;
  git_in(remotes.path, {"init", "-q", "--bare", "site.git"});
  write_file(s.project / "a.txt", "a");
  ASSERT_EQ(git::init_commit(s.env, s.dir(), "first")["ok"], true);
  git_in(s.project, {"remote", "add", "origin", (remotes.path / "site.git").string()});
  json pushed = git::push(s.env, s.dir());
  EXPECT_EQ(pushed["ok"], true) << pushed.dump();
  EXPECT_EQ(pushed["ran"], true);
  EXPECT_EQ(git_in(remotes.path / "site.git", {"rev-parse", "HEAD"}), s.head());

  // A project without its own history inside a site folder that has one.
  Studio other;
  git_in(remotes.path, {"init", "-q", "--bare", "parent.git"});
  git_in(other.site, {"init", "-q"});
  write_file(other.site / "notes.txt", "n");
  git_in(other.site, {"add", "-A"});
  git_in(other.site, {"-c", "user.name=t", "-c", "user.email=t@t", "commit", "-q", "-m", "site"});
  git_in(other.site, {"remote", "add", "origin", (remotes.path / "parent.git").string()});
  json refused = git::push(other.env, other.dir());
  EXPECT_EQ(refused["ok"], false);
  EXPECT_NE(refused["output"].get<std::string>().find("not a git repository"), std::string::npos)
      << refused.dump();
  EXPECT_EQ(git_in(remotes.path / "parent.git", {"rev-list", "--all"}), "");
  EXPECT_EQ(git::status_dirty(other.env, other.dir())["repo"], false);
}

TEST(GitCommands, CredentialsNeverReachTheUser) {
  Studio s;
  write_file(s.project / "a.txt", "a");
  ASSERT_EQ(git::init_commit(s.env, s.dir(), "first")["ok"], true);
  git_in(s.project,
         {"remote", "add", "origin", "https://octo:ghp_s3cret@127.0.0.1:9/octo/site.git"});
  EXPECT_EQ(git::status_dirty(s.env, s.dir())["remote"], "https://127.0.0.1:9/octo/site.git");
  json pushed = git::push(s.env, s.dir());
  EXPECT_EQ(pushed["ok"], false);
  std::string output = pushed["output"];
  EXPECT_FALSE(output.empty());
  EXPECT_EQ(output.find("s3cret"), std::string::npos) << output;

  EXPECT_EQ(git::plain_remote(" git@github.com:octo/site.git\n"), "git@github.com:octo/site.git");
  EXPECT_EQ(git::plain_remote("ssh://a@b@host/x"), "ssh://host/x");
}

}  // namespace
