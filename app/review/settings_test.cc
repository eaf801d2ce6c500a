/*
 * Checks the site id rule, the folder paths and the escaping, mostly through exact strings. The
 * settings are global to the process, so tests that depend on them set them first, and the one
 * that points them at another folder restores the defaults.
 */
#include "app/review/settings.h"

#include <gtest/gtest.h>

namespace iterate {
namespace {

TEST(IterateSettings, SiteIdsAndProfileFolders) {
  Settings s;
  s.data_dir = "/data/desktop.tarnwick";
  set_settings(s);
  std::string longest(64, 'a');
  EXPECT_EQ(*profile_dir("Site42"), "/data/desktop.tarnwick/browser-profile-iterate/Site42");
  EXPECT_EQ(*profile_dir(longest), "/data/desktop.tarnwick/browser-profile-iterate/" + longest);

  struct Case {
    std::string site;
    const char* error;
  };
  // A null error means that just the common prefix is checked, which spares spelling out 65
  // letters; that id is one past the limit.
  const Case refused[] = {
      {"", R"(Not a site id: "")"},
      {std::string(65, 'a'), nullptr},
      {"my-site", R"(Not a site id: "my-site")"},
      {"../x", R"(Not a site id: "../x")"},
      {"a\"b\\c\n", R"(Not a site id: "a\"b\\c\n")"},
      {"caf\xc3\xa9", "Not a site id: \"caf\xc3\xa9\""},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.site);
    auto dir = profile_dir(c.site);
    ASSERT_FALSE(dir);
    if (c.error) {
      EXPECT_EQ(dir.error(), c.error);
    }
    EXPECT_TRUE(dir.error().starts_with("Not a site id: \""));
  }
  set_settings({});
}

TEST(IterateSettings, QuotedEscapesQuotesBackslashesAndControls) {
  EXPECT_EQ(quoted("plain"), "\"plain\"");
  EXPECT_EQ(quoted("a\"b"), "\"a\\\"b\"");
  EXPECT_EQ(quoted("\t\r\n\\"), "\"\\t\\r\\n\\\\\"");
  // The explicit length of 2 keeps the NUL in the view, which would otherwise end before it.
  EXPECT_EQ(quoted(std::string_view("\x1b\0", 2)), "\"\\u{1b}\\0\"");
}

TEST(IterateSettings, DefaultDataFolderIsTheUsersDataFolder) {
  set_settings({});
  auto dir = data_dir();
  ASSERT_TRUE(dir);
  EXPECT_TRUE(dir->ends_with("/desktop.tarnwick"));
}

}  // namespace
}  // namespace iterate
