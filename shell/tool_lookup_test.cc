#include "app/claude/tool_lookup.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/claude/process.h"
#include "app/claude/testing.h"

namespace studio::claude {
namespace {

using namespace std::chrono_literals;
using namespace testing;

std::optional<std::string> sh(const std::string& script, std::chrono::milliseconds limit = 10s) {
  return output_within(Command{"/bin/sh", {"-c", script}, std::nullopt, ""}, limit);
}

TEST(ClaudeOutputWithin, AnswersOutputOfAnExitedProgram) {
  EXPECT_EQ(sh("printf 'half\\n'; exit 3"), "half\n") << "the exit status is not looked at";
  EXPECT_EQ(sh("printf '\\377\\376'"), std::nullopt) << "output that is not UTF-8";
  EXPECT_EQ(output_within(Command{"/nonexistent/program", {}, std::nullopt, ""}, 1s), std::nullopt);
  // More than a pipe holds, written before the exit: drained while it runs.
  auto big = sh("head -c 1048576 /dev/zero | tr '\\0' a");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 1048576u);
}

TEST(ClaudeOutputWithin, KillsTheWholeGroupAtTheLimit) {
  TempDir dir;
  auto pid_file = dir / "pid";
  EXPECT_EQ(sh("sleep 30 & echo $! > " + pid_file.string() + "; wait", 300ms), std::nullopt);
  std::ifstream in(pid_file);
  long grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  for (int i = 0; i < 100 && alive(grandchild); ++i) ::usleep(10000);
  EXPECT_FALSE(alive(grandchild));
}

TEST(ClaudeOutputWithin, DoesNotWaitForWhatTheProgramLeftRunning) {
  // The background sleep keeps the pipe open past the limit; the answer
  // comes at the exit, not at the limit (which gives none).
  TempDir dir;
  auto pid_file = dir / "pid";
  EXPECT_EQ(sh("echo hi; sleep 300 & echo $! > " + pid_file.string(), 60s), "hi\n");
  long holder = 0;
  std::ifstream(pid_file) >> holder;
  if (holder > 0) ::kill(holder, SIGKILL);
}

struct LoginCase {
  const char* name;
  std::vector<std::string> vars;
  std::optional<std::string> path;
};

TEST(ClaudeLoginPath, AsksTheLoginShell) {
  const LoginCase cases[] = {
      {"plain", {"LOGIN_SHELL_PATH=/opt/tools/bin:/usr/bin"}, "/opt/tools/bin:/usr/bin"},
      {"banner",
       {"LOGIN_SHELL_PATH=/opt/tools/bin", "LOGIN_SHELL_BANNER=Welcome! /usr/games:/nope"},
       "/opt/tools/bin"},
      {"white space around", {"LOGIN_SHELL_PATH=  /a:/b \n"}, "/a:/b"},
      {"only white space", {"LOGIN_SHELL_PATH= \t "}, std::nullopt},
      {"empty", {"LOGIN_SHELL_PATH="}, std::nullopt},
      {"hangs", {"LOGIN_SHELL_PATH=/a", "LOGIN_SHELL_DELAY=30"}, std::nullopt},
  };
  for (const auto& c : cases) {
    std::vector<std::string> env = current_environment();
    for (const auto& v : c.vars) set_env(env, v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    EXPECT_EQ(ask_login_shell(login_shell_script().string(), env, 1s), c.path) << c.name;
  }
  EXPECT_EQ(ask_login_shell("/nonexistent/shell", current_environment(), 1s), std::nullopt);
}

TEST(ClaudeLoginPath, RealBashProfileWithABanner) {
  TempDir home;
  write_file(home / ".bash_profile",
             "echo 'Last login: today'\nexport PATH=\"$HOME/tools:/usr/bin:/bin\"\n"
             "echo 'have a nice day'\n");
  std::vector<std::string> env = current_environment();
  set_env(env, "HOME", home.path.string());
  EXPECT_EQ(ask_login_shell("/bin/bash", env, 5s), home.path.string() + "/tools:/usr/bin:/bin");
}

TEST(ClaudeSpawnPath, JoinsLoginAndOwn) {
  EXPECT_EQ(join_paths("/l1:/l2", "/o"), "/l1:/l2:/o");
  EXPECT_EQ(join_paths("/l", "/l"), "/l:/l") << "duplicates are kept";
  EXPECT_EQ(join_paths(std::nullopt, "/o"), "/o");
  EXPECT_EQ(join_paths("/l", std::nullopt), "/l");
  EXPECT_EQ(join_paths(std::nullopt, std::nullopt), std::nullopt);
}

TEST(ClaudeFindTool, FirstRegularFileOnThePath) {
  TempDir dir;
  fs::create_directories(dir / "a/pnpm");  // a folder named like the tool
  write_file(dir / "b/pnpm", "");
  write_file(dir / "c/pnpm", "");
  write_file(dir / "real/gh", "");
  fs::create_directories(dir / "links");
  fs::create_symlink(dir / "real/gh", dir / "links/gh");
  fs::create_symlink(dir / "missing", dir / "links/npm");
  std::string path = (dir / "a").string() + ":" + (dir / "b").string() + ":" +
                     (dir / "c").string() + ":" + (dir / "links").string();

  EXPECT_EQ(find_tool_on(path, "pnpm"), (dir / "b/pnpm").string());
  EXPECT_EQ(find_tool_on(path, "gh"), (dir / "links/gh").string()) << "a link to a file counts";
  EXPECT_EQ(find_tool_on(path, "npm"), std::nullopt) << "a dangling link does not";
  EXPECT_EQ(find_tool_on(path, "git"), std::nullopt);
}

TEST(ClaudeFindTool, EmptyEntryIsTheWorkingFolder) {
  TempDir dir;
  write_file(dir / "here-tool", "");
  fs::path before = fs::current_path();
  fs::current_path(dir.path);
  auto on_empty = find_tool_on(std::nullopt, "here-tool");
  auto on_gap = find_tool_on("/nonexistent::/also-not", "here-tool");
  auto absent = find_tool_on("/nonexistent", "here-tool");
  fs::current_path(before);
  EXPECT_EQ(on_empty, (dir / "here-tool").string());
  EXPECT_EQ(on_gap, (dir / "here-tool").string());
  EXPECT_EQ(absent, std::nullopt);
}

TEST(ClaudeLocate, SearchPathThenHomeFolders) {
  TempDir dir;
  write_file(dir / "home/.claude/local/claude", "");
  write_file(dir / "home/.local/bin/claude", "");
  write_file(dir / "bin/claude", "");
  std::string home = (dir / "home").string();
  EXPECT_EQ(locate_on((dir / "bin").string(), home), (dir / "bin/claude").string());
  EXPECT_EQ(locate_on("/nonexistent", home), home + "/.local/bin/claude");
  fs::remove(dir / "home/.local/bin/claude");
  EXPECT_EQ(locate_on(std::nullopt, home), home + "/.claude/local/claude");
  // With neither, only the fixed folders are looked in, where this machine
  // may have a Claude Code of its own.
  std::optional<std::string> fixed;
  for (std::string folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"})
    if (!fixed && fs::is_regular_file(folder + "/claude")) fixed = folder + "/claude";
  EXPECT_EQ(locate_on(std::nullopt, std::nullopt), fixed);
}

TEST(ClaudeToolPath, RefusesNamesThatAreNotPlain) {
  for (const char* name : {"", "a;b", "../sh", "sh.exe", "two words", "p\xC3\xA9npm", "a/b"}) {
    EXPECT_FALSE(valid_tool_name(name)) << name;
    shell::Args args("tool_path", {{"name", name}});
    auto answer = tool_path_command(args, {});
    ASSERT_TRUE(answer) << name;
    EXPECT_TRUE(answer->is_null()) << name;
    EXPECT_EQ(tools::tool_path(name), std::nullopt) << name;
  }
  for (const char* name : {"pnpm", "git", "Claude_2-x"}) EXPECT_TRUE(valid_tool_name(name)) << name;
  shell::Args bad("tool_path", {{"name", 3}});
  EXPECT_FALSE(tool_path_command(bad, {}));
}

}  // namespace
}  // namespace studio::claude
