/*
 * Checks the shell's version parser at its limits, then the records that the two build functions
 * return. The window's values are compared with literals, whereas the version, scheme and updater
 * values are compared with the build's own settings, so that part holds for builds with different
 * settings.
 */
#include "app/config/config.h"

#include <gtest/gtest.h>

#include "app/config/settings.h"

namespace studio {
namespace {

using shell::SemVer;
using shell::WindowConfig;

// 4294967295 is the largest 32-bit unsigned number, and the next test refuses 4294967296. In
// "1.0.0-x-y" the first hyphen opens the pre-release and the second belongs to it. Build metadata
// is lost on parsing, so text() gives back "1.0.0" for "1.0.0+build.7".
TEST(SemVer, ParsesCoreAndPreReleaseAndDropsBuildMetadata) {
  struct Case {
    const char* text;
    SemVer want;
    const char* shown;
  };
  for (const Case& c : std::initializer_list<Case>{
           {"2.1.5", {2, 1, 5, ""}, "2.1.5"},
           {"0.0.0", {0, 0, 0, ""}, "0.0.0"},
           {"10.20.4294967295", {10, 20, 4294967295u, ""}, "10.20.4294967295"},
           {"2.2.0-beta.1", {2, 2, 0, "beta.1"}, "2.2.0-beta.1"},
           {"1.0.0-x-y", {1, 0, 0, "x-y"}, "1.0.0-x-y"},
           {"1.0.0+build.7", {1, 0, 0, ""}, "1.0.0"},
           {"1.0.0-rc.1+sha.5114f85", {1, 0, 0, "rc.1"}, "1.0.0-rc.1"}}) {
    auto v = SemVer::parse(c.text);
    ASSERT_TRUE(v) << c.text << ": " << v.error();
    EXPECT_EQ(*v, c.want) << c.text;
    EXPECT_EQ(v->text(), c.shown) << c.text;
  }
}

TEST(SemVer, RefusesWhatIsNotAVersion) {
  // Among these are missing and surplus parts, leading zeros, signs, outer spaces and, in
  // "2.1.5-+b", a pre-release left empty before the metadata.
  for (const char* text :
       {"", "2", "2.1", "2.1.", "2.1.5.6", "02.1.5", "2.01.5", "2.1.05", "v2.1.5", " 2.1.5",
        "2.1.5 ", "2..5", "-2.1.5", "+2.1.5", "2.1.x", "2.1.5-", "2.1.5-+b", "4294967296.0.0"}) {
    auto v = SemVer::parse(text);
    ASSERT_FALSE(v) << '"' << text << '"';
    EXPECT_EQ(v.error(), std::string("invalid version: ") + text);
  }
}

TEST(AppConfig, HoldsTheFixedMainWindowAndTheBuildsSettings) {
  auto c = build_config();
  ASSERT_TRUE(c) << c.error();
  // Asserted, not expected, because the checks below need a window to read.
  ASSERT_EQ(c->windows.size(), 1u);
  const WindowConfig& w = c->main_window();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.width, 1200);
  EXPECT_EQ(w.height, 660);
  EXPECT_TRUE(w.centred);
  EXPECT_FALSE(w.decorations);
  EXPECT_FALSE(w.resizable);
  EXPECT_FALSE(w.maximisable);
  EXPECT_TRUE(w.minimisable);
  EXPECT_TRUE(w.closable);
  EXPECT_FALSE(w.background_throttling);
  EXPECT_FALSE(c->security.csp);
  EXPECT_EQ(c->dev_url, "http://localhost:9191/");

  const BuildSettings& s = build_settings();
  EXPECT_EQ(c->version, s.version);
  EXPECT_EQ(c->deep_link_scheme(), "shop." + std::string(s.shop_number) + ".desktop");
  EXPECT_EQ(c->deep_link_scheme().size(), 24u);
  EXPECT_EQ(c->facilities["updater"]["endpoints"],
            nlohmann::json::array({std::string(s.updater_endpoint)}));
  EXPECT_EQ(c->facilities["updater"]["pubkey"], std::string(s.updater_pubkey));

  auto p = build_package_info();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(p->version.text(), s.version);
  EXPECT_EQ(p->package_name, "tarnwick-desktop-syncer");
}

}  // namespace
}  // namespace studio
