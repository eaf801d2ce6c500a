#include "app/claude/kept.h"

#include <gtest/gtest.h>

#include "app/claude/testing.h"

namespace studio::claude {
namespace {

using namespace testing;

TEST(ClaudeKept, FolderNamesAsClaudeCodeWritesThem) {
  // As the real program named them: every character but a letter or a digit is "-", "ü" one.
  EXPECT_EQ(project_folder("/tmp/rp-trusted-slonyz/site"), "-tmp-rp-trusted-slonyz-site");
  EXPECT_EQ(project_folder("/tmp/h/My Sites/shop.example_v2 \xC3\xBC"),
            "-tmp-h-My-Sites-shop-example-v2--");
  EXPECT_EQ(project_folder("/a/\xF0\x9F\x98\x80"), "-a---");
}

TEST(ClaudeKept, OnlyConversationsWithATranscript) {
  TempDir dir;
  const std::string cwd = "/home/ada/Tarnwick Studio/Linen Works";
  write_file(dir / "-home-ada-Tarnwick-Studio-Linen-Works/5e6f7a8b-9c0d.jsonl", "{}\n");
  EXPECT_TRUE(kept(dir.path, cwd, "5e6f7a8b-9c0d"));
  EXPECT_FALSE(kept(dir.path, cwd, "6a7b8c9d-0e1f"));
  EXPECT_FALSE(kept(dir.path, "/home/ada/elsewhere", "5e6f7a8b-9c0d"));
  // A name past 200 characters ends in a hash of Claude Code's own: its start is matched.
  const std::string deep = "/" + std::string(150, 'a') + "/" + std::string(150, 'b');
  write_file(dir / (project_folder(deep).substr(0, 200) + "-z6cdaf") / "abc.jsonl", "{}\n");
  EXPECT_TRUE(kept(dir.path, deep, "abc"));
  EXPECT_FALSE(kept(dir.path, deep, "abd"));
}

TEST(ClaudeKept, CommandRefusesWhatIsNotAListOfConversations) {
  for (const json& bad : {json(nullptr), json("x"), json::array({json{{"id", 3}, {"cwd", "/"}}}),
                          json(std::vector<json>(201, json{{"id", "a"}, {"cwd", "/"}}))}) {
    shell::Args args("claude_kept", {{"conversations", bad}});
    auto answer = kept_command(args, {});
    ASSERT_FALSE(answer) << bad.dump();
    EXPECT_NE(answer.error().find("conversations"), std::string::npos);
  }
  shell::Args empty("claude_kept", {{"conversations", json::array()}});
  EXPECT_EQ(kept_command(empty, {}).value(), json::array());
  // An id that is no session id is not kept, whatever the files say.
  shell::Args tampered("claude_kept",
                       {{"conversations", json::array({json{{"id", "x'; rm"}, {"cwd", "/"}}})}});
  EXPECT_EQ(kept_command(tampered, {}).value(), json::array());
}

}  // namespace
}  // namespace studio::claude
