/*
 * Tests the path from running a program under a time limit, through asking a login shell for its
 * PATH, to finding a tool on it. The OutputWithin tests come first because the login shell is
 * asked through that function. Real child processes, scripts and temporary folders are used
 * throughout, so time limits and process ids matter here.
 */
#include "shell/tool_lookup.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "shell/program.h"
#include "tests/native/testing.h"

namespace shell::tools {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using process::Command;
using process::current_environment;
using process::output_within;
using process::set_env;
using testing_support::alive;
using testing_support::login_shell_script;
using testing_support::TempDir;
using testing_support::write_file;

// Runs a script with /bin/sh. The generous default limit is for scripts that end by themselves;
// the tests about time pass their own.
std::optional<std::string> sh(const std::string& script, std::chrono::milliseconds limit = 10s) {
  return output_within(Command{"/bin/sh", {"-c", script}, std::nullopt, ""}, limit);
}

TEST(OutputWithin, AnswersOutputOfAnExitedProgram) {
  EXPECT_EQ(sh("printf 'half\\n'; exit 3"), "half\n") << "the exit status is not looked at";
  // The octal escapes print the bytes FF and FE, which never occur in UTF-8.
  EXPECT_EQ(sh("printf '\\377\\376'"), std::nullopt) << "output that is not UTF-8";
  EXPECT_EQ(output_within(Command{"/nonexistent/program", {}, std::nullopt, ""}, 1s), std::nullopt);
  // More than a pipe holds, written before the exit: drained while it runs.
  auto big = sh("head -c 1048576 /dev/zero | tr '\\0' a");
  ASSERT_TRUE(big);
  EXPECT_EQ(big->size(), 1048576u);
}

// The script starts a background sleep, writes down its process id and waits, so the shell is
// still running at 300 ms. Killing the shell alone would leave the sleep alive, and its id in the
// file lets the test notice.
TEST(OutputWithin, KillsTheWholeGroupAtTheLimit) {
  TempDir dir;
  auto pid_file = dir.path / "pid";
  EXPECT_EQ(sh("sleep 30 & echo $! > " + pid_file.string() + "; wait", 300ms), std::nullopt);
  std::ifstream in(pid_file);
  long grandchild = 0;
  in >> grandchild;
  ASSERT_GT(grandchild, 0);
  // A killed process may take a moment to disappear, so this polls for up to a second, 100 times
  // 10 ms.
  for (int i = 0; i < 100 && alive(grandchild); ++i) ::usleep(10000);
  EXPECT_FALSE(alive(grandchild));
}

TEST(OutputWithin, DoesNotWaitForWhatTheProgramLeftRunning) {
  // The background sleep keeps the pipe open past the limit; the answer
  // comes at the exit, not at the limit (which gives none).
  TempDir dir;
  auto pid_file = dir.path / "pid";
  // The limit of 60 s is far above the time the echo needs and below the sleep's 300 s, so getting
  // "hi\n" at all shows that the open pipe was not waited for.
  EXPECT_EQ(sh("echo hi; sleep 300 & echo $! > " + pid_file.string(), 60s), "hi\n");
  long holder = 0;
  std::ifstream(pid_file) >> holder;
  // The sleep outlives its shell by design and must be ended here. The guard matters because kill
  // with an id of 0 would signal the test's own process group.
  if (holder > 0) ::kill(holder, SIGKILL);
}

struct LoginCase {
  const char* name;
  std::vector<std::string> vars;
  std::optional<std::string> path;
};

TEST(LoginPath, AsksTheLoginShell) {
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
    // The split is at the first `=`, so a value may contain further ones.
    for (const auto& v : c.vars) set_env(env, v.substr(0, v.find('=')), v.substr(v.find('=') + 1));
    // The limit of 1 s is what ends the "hangs" case, whose script is told to delay for 30.
    EXPECT_EQ(ask_login_shell(login_shell_script().string(), env, 1s), c.path) << c.name;
  }
  EXPECT_EQ(ask_login_shell("/nonexistent/shell", current_environment(), 1s), std::nullopt);
}

// Runs the real bash, which as a login shell reads .bash_profile from HOME. The profile prints a
// line before and after setting PATH, and neither may show up in the answer.
TEST(LoginPath, RealBashProfileWithABanner) {
  TempDir home;
  write_file(home.path / ".bash_profile",
             "echo 'Last login: today'\nexport PATH=\"$HOME/tools:/usr/bin:/bin\"\n"
             "echo 'have a nice day'\n");
  std::vector<std::string> env = current_environment();
  // HOME is replaced only in the child's environment, so the profile of the account running the
  // test is not read and the test's own environment stays unchanged.
  set_env(env, "HOME", home.path.string());
  EXPECT_EQ(ask_login_shell("/bin/bash", env, 5s), home.path.string() + "/tools:/usr/bin:/bin");
}

TEST(SpawnPath, JoinsLoginAndOwn) {
  EXPECT_EQ(join_paths("/l1:/l2", "/o"), "/l1:/l2:/o");
  EXPECT_EQ(join_paths("/l", "/l"), "/l:/l") << "duplicates are kept";
  EXPECT_EQ(join_paths(std::nullopt, "/o"), "/o");
  EXPECT_EQ(join_paths("/l", std::nullopt), "/l");
  EXPECT_EQ(join_paths(std::nullopt, std::nullopt), std::nullopt);
}

// The folders are searched in the order a, b, c, links. For "pnpm" the entry in a is a folder and
// is passed over, and b wins over c.
TEST(FindTool, FirstRegularFileOnThePath) {
  TempDir dir;
  fs::create_directories(dir.path / "a/pnpm");  // a folder named like the tool
  write_file(dir.path / "b/pnpm", "");
  write_file(dir.path / "c/pnpm", "");
  write_file(dir.path / "real/gh", "");
  fs::create_directories(dir.path / "links");
  fs::create_symlink(dir.path / "real/gh", dir.path / "links/gh");
  fs::create_symlink(dir.path / "missing", dir.path / "links/npm");
  std::string path = (dir.path / "a").string() + ":" + (dir.path / "b").string() + ":" +
                     (dir.path / "c").string() + ":" + (dir.path / "links").string();

  EXPECT_EQ(find_tool_on(path, "pnpm"), (dir.path / "b/pnpm").string());
  // The answer is the link's own path and not that of its target.
  EXPECT_EQ(find_tool_on(path, "gh"), (dir.path / "links/gh").string())
      << "a link to a file counts";
  EXPECT_EQ(find_tool_on(path, "npm"), std::nullopt) << "a dangling link does not";
  EXPECT_EQ(find_tool_on(path, "git"), std::nullopt);
}

TEST(FindTool, EmptyEntryIsTheWorkingFolder) {
  TempDir dir;
  write_file(dir.path / "here-tool", "");
  // The working folder belongs to the whole process. The three lookups are therefore done first
  // and the old folder restored before anything is checked, so a failed check cannot leave later
  // tests in a folder that is gone.
  fs::path before = fs::current_path();
  fs::current_path(dir.path);
  auto on_empty = find_tool_on(std::nullopt, "here-tool");
  // The doubled colon splits into "/nonexistent", an empty entry and "/also-not"; the empty one
  // finds the file.
  auto on_gap = find_tool_on("/nonexistent::/also-not", "here-tool");
  // With no empty entry on the path the working folder is not searched, although it holds the
  // file.
  auto absent = find_tool_on("/nonexistent", "here-tool");
  fs::current_path(before);
  EXPECT_EQ(on_empty, (dir.path / "here-tool").string());
  EXPECT_EQ(on_gap, (dir.path / "here-tool").string());
  EXPECT_EQ(absent, std::nullopt);
}

TEST(ToolPath, RefusesNamesThatAreNotPlain) {
  // Besides separators and shell characters, a dot and the two UTF-8 bytes of an accented letter
  // are refused too, since only ASCII letters and digits count.
  for (const char* name : {"", "a;b", "../sh", "sh.exe", "two words", "p\xC3\xA9npm", "a/b"}) {
    EXPECT_FALSE(valid_tool_name(name)) << name;
    EXPECT_EQ(tool_path(name), std::nullopt) << name;
  }
  for (const char* name : {"pnpm", "git", "Claude_2-x"}) EXPECT_TRUE(valid_tool_name(name)) << name;
}

}  // namespace
}  // namespace shell::tools
