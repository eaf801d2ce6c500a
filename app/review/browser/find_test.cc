/*
 * Checks the search order and the status command against small files in a temporary folder, with
 * the process-wide table pointed at them.
 */
#include "app/review/browser/find.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/peers/browser-review-rig.h"

namespace browser {
namespace {

class BrowserFind : public ::testing::Test {
 protected:
  // The table outlives a test, so one left behind would reach the later tests of the same process.
  void TearDown() override { set_candidates(default_candidates()); }
  // Makes missing parent folders too. The file gets no execute permission, because `find` only
  // asks whether the path is a regular file.
  std::string file(const std::string& name) {
    auto p = dir.path / name;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n";
    return p.string();
  }
  review_rig::TempDir dir;
};

TEST_F(BrowserFind, BrowserOrderWinsOverPathOrderAndMissingPathsAreSkipped) {
  std::string chrome_late = file("home/chrome");
  std::string edge_first = file("opt/edge");
  std::string link = (dir.path / "brave-link").string();
  std::filesystem::create_symlink(edge_first, link);
  // The first browser's second path competes with the second browser's first path. Both exist, so
  // the result shows that one browser's paths are used up before the next browser is tried.
  set_candidates({{"Google Chrome", {(dir.path / "missing").string(), chrome_late}},
                  {"Microsoft Edge", {edge_first}}});
  auto found = find();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Google Chrome");
  EXPECT_EQ(found->path, chrome_late);

  // A folder is no program; a symbolic link to one is followed.
  std::filesystem::create_directories(dir.path / "a-folder");
  set_candidates({{"Google Chrome", {(dir.path / "a-folder").string()}}, {"Brave", {link}}});
  found = find();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "Brave");
}

TEST_F(BrowserFind, StatusNamesTheBrowserOrNull) {
  set_candidates({{"Microsoft Edge", {file("edge")}}});
  shell::Args none("browser_status", shell::json::object());
  EXPECT_EQ(*browser_status(none, {}), (shell::json{{"name", "Microsoft Edge"}}));
  set_candidates({{"Chromium", {(dir.path / "nothing").string()}}});
  EXPECT_EQ(*browser_status(none, {}), (shell::json{{"name", nullptr}}));
}

}  // namespace
}  // namespace browser
