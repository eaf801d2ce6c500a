/*
 * Runs one table of paths through the splitter and both modes of the normaliser, so each row shows
 * where the modes part.
 */
#include "shell/paths.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

TEST(Paths, SplitAndNormalise) {
  // In "../a/.." the last ".." cancels "a", while the first has nothing to cancel: it stays in
  // `kept` and leaves `dropped` empty.
  const struct {
    const char* path;
    std::vector<std::string_view> names;
    const char* kept;     // normalize_names(path, true)
    const char* dropped;  // normalize_names(path, false)
  } cases[] = {
      {"", {}, "", ""},
      {"/", {}, "", ""},
      {"//a///b/", {"a", "b"}, "a/b", "a/b"},
      {"a/./b/../c", {"a", ".", "b", "..", "c"}, "a/c", "a/c"},
      {"../a/..", {"..", "a", ".."}, "..", ""},
      {"/../../x", {"..", "..", "x"}, "../../x", "x"},
      {"a/../../b", {"a", "..", "..", "b"}, "../b", "b"},
      {"...", {"..."}, "...", "..."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(split_path(c.path), c.names);
    EXPECT_EQ(normalize_names(c.path, true), c.kept);
    EXPECT_EQ(normalize_names(c.path, false), c.dropped);
    // An empty `dropped` must still give "/", the root.
    EXPECT_EQ(normalize_absolute(c.path), "/" + std::string(c.dropped));
  }
  const std::vector<std::string> names = {"a", "b c"};
  EXPECT_EQ(join_names(names), "a/b c");
  EXPECT_EQ(join_names({}), "");
}

}  // namespace
}  // namespace shell
