/*
 * Checks the search order for the claude executable and the names that the tool_path command turns
 * down. The first test puts a claude file in each kind of folder, then takes the sources away one
 * after another, so that the next in line has to be found.
 */
#include "app/claude/locate.h"

#include <gtest/gtest.h>

#include "app/claude/testing.h"

namespace studio::claude {
namespace {

using namespace testing;

TEST(ClaudeLocate, SearchPathThenHomeFolders) {
  TempDir dir;
  write_file(dir / "home/.claude/local/claude", "");
  write_file(dir / "home/.local/bin/claude", "");
  write_file(dir / "bin/claude", "");
  std::string home = (dir / "home").string();
  EXPECT_EQ(locate_on((dir / "bin").string(), home), (dir / "bin/claude").string());
  EXPECT_EQ(locate_on("/nonexistent", home), home + "/.local/bin/claude");
  // While both home folders hold a file, .local/bin wins; with that one gone, .claude/local is
  // next.
  fs::remove(dir / "home/.local/bin/claude");
  EXPECT_EQ(locate_on(std::nullopt, home), home + "/.claude/local/claude");
  // With neither, only the fixed folders are looked in, where this machine
  // may have a Claude Code of its own.
  std::optional<std::string> fixed;
  for (std::string folder : {"/opt/homebrew/bin", "/usr/local/bin", "/usr/bin"})
    if (!fixed && fs::is_regular_file(folder + "/claude")) fixed = folder + "/claude";
  EXPECT_EQ(locate_on(std::nullopt, std::nullopt), fixed);
}

TEST(ClaudeToolPath, CommandRefusesNamesThatAreNotPlain) {
  for (const char* name : {"", "a;b", "../sh", "sh.exe", "two words", "p\xC3\xA9npm", "a/b"}) {
    shell::Args args("tool_path", {{"name", name}});
    auto answer = tool_path_command(args, {});
    ASSERT_TRUE(answer) << name;
    EXPECT_TRUE(answer->is_null()) << name;
  }
  // A number fails the call itself, unlike the names above, which succeed with null.
  shell::Args bad("tool_path", {{"name", 3}});
  EXPECT_FALSE(tool_path_command(bad, {}));
}

}  // namespace
}  // namespace studio::claude
