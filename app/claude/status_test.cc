/*
 * Checks the status answer against a fake Claude executable with configured replies, and the
 * browser scan against folder trees built in temporary folders. Inputs are handed over directly,
 * so the user's real browsers play no part. The unreadable-folder test needs a user bound by file
 * permissions, which root is not. Under root it therefore starts the same test program again as
 * `nobody` with an environment variable set; a static initialiser sees the variable, prints the
 * scan after a marker and exits before any test, and the parent parses what follows the marker.
 */
#include "app/claude/status.h"

#include <pwd.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <gtest/gtest.h>

#include "app/claude/testing.h"
#include "shell/program.h"

namespace studio::claude {
namespace {

using namespace testing;
using shell::process::Command;
using shell::process::current_environment;
using shell::process::output_within;
using shell::process::set_env;
using namespace std::chrono_literals;

// Spelled out again instead of shared with the scanner, so a change to its paths shows up as a
// failing test.
constexpr const char* kExt = "Extensions/fcoeoabgfenejglbffodgkkbkcdhcgfn";
constexpr const char* kHost =
    "NativeMessagingHosts/com.anthropic.claude_code_browser_extension.json";
constexpr const char* kScanRootVar = "CLAUDE_TEST_SCAN_ROOT";
// Lets the parent find the JSON among whatever else the child prints.
constexpr const char* kScanMark = "browser-scan: ";

// Run as an unprivileged child of the status tests: prints the browser scan of
// the folder named by kScanRootVar and exits before the tests start.
[[maybe_unused]] const bool scan_helper = [] {
  // This runs while static objects are still being set up, so `chrome_status` must not come to
  // rely on one from another source file whose turn may come later; its browser table is constexpr
  // and ready from the start. `_Exit` may skip flushing, so the flush done by `std::endl` is
  // needed.
  if (const char* root = ::getenv(kScanRootVar)) {
    std::cout << kScanMark << chrome_status(fs::path(root)).dump() << std::endl;
    std::_Exit(0);
  }
  return false;
}();

json pkg(const char* id, json extra = json::object()) {
  extra["id"] = id;
  return extra;
}

struct StatusCase {
  const char* name;
  json config;  // the fake's configuration
  json expect;  // keys of the answer to compare
};

TEST(ClaudeStatus, AnswersFromTheThreeQueries) {
  const json skills = pkg("tarnwick@tarnwick", {{"version", "1.4.0"}, {"enabled", true}});
  const json toolkit = pkg("shopify-ai-toolkit@claude-plugins-official", {{"version", "0.3.1"}});
  const StatusCase cases[] = {
      {"signed in",
       {{"version", "2.0.30 (Claude Code) build 7\r\nsecond line\n"},
        {"auth",
         {{"loggedIn", true},
          {"authMethod", "claude.ai"},
          {"apiProvider", "firstParty"},
          {"subscriptionType", "max"}}},
        {"plugins", json::array({skills, toolkit})}},
       {{"version", "2.0.30 (Claude Code) build 7"},
        {"loggedIn", true},
        {"authMethod", "claude.ai"},
        {"apiProvider", "firstParty"},
        {"subscriptionType", "max"},
        {"skills", {{"installed", true}, {"version", "1.4.0"}, {"enabled", true}}},
        {"toolkit", {{"installed", true}, {"version", "0.3.1"}, {"enabled", true}}}}},
      {"signed out, error text, no plug-ins",
       {{"version", "  \n"}, {"authRaw", "Error: not logged in\n"}, {"plugins", json::array()}},
       {{"version", nullptr},
        {"loggedIn", false},
        {"authMethod", nullptr},
        {"apiProvider", nullptr},
        {"subscriptionType", nullptr},
        {"skills", {{"installed", false}}},
        {"toolkit", {{"installed", false}}}}},
      {"odd field types",
       {{"auth", {{"loggedIn", "yes"}, {"authMethod", 3}}},
        {"plugins",
         json::array({pkg("tarnwick@tarnwick", {{"enabled", false}, {"version", 2}}),
                      pkg("shopify-ai-toolkit@claude-plugins-official", {{"enabled", "no"}})})}},
       {{"loggedIn", false},
        {"authMethod", nullptr},
        {"skills", {{"installed", true}, {"version", nullptr}, {"enabled", false}}},
        {"toolkit", {{"installed", true}, {"version", nullptr}, {"enabled", true}}}}},
      {"plug-in list is an object",
       {{"pluginsRaw", "{\"plugins\": []}"}},
       {{"skills", nullptr}, {"toolkit", nullptr}}},
      {"failing query that prints JSON",
       {{"queryExitCode", 1}, {"auth", {{"loggedIn", true}}}, {"plugins", json::array({skills})}},
       {{"loggedIn", true},
        {"skills", {{"installed", true}, {"version", "1.4.0"}, {"enabled", true}}}}},
      {"a long plug-in list",
       {{"pluginPadding", 2000}, {"plugins", json::array({skills})}},
       {{"skills", {{"installed", true}, {"version", "1.4.0"}, {"enabled", true}}}}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    FakeBin fake(dir, c.config);
    // Without a browser root the scan has nothing to look at, so installed browsers cannot affect
    // the answer.
    json answer = status({fake.claude(), fake.bin.string() + ":/usr/bin:/bin", std::nullopt});
    EXPECT_EQ(answer["installed"], true) << c.name;
    EXPECT_EQ(answer["path"], fake.claude()) << c.name;
    // `answer[key]` below adds a null for a key that is missing, which would let an expected null
    // pass. Counting the ten keys first catches that.
    EXPECT_EQ(answer.size(), 10u) << c.name << ": " << answer.dump();
    for (const auto& [key, value] : c.expect.items())
      EXPECT_EQ(answer[key], value) << c.name << ": " << key;
  }
}

TEST(ClaudeStatus, NotInstalledStillScansTheBrowsers) {
  TempDir dir;
  fs::create_directories(dir / "microsoft-edge/Default" / kExt);
  // No query can be made without an executable, so the whole answer is just `installed` and
  // `chrome`.
  json answer = status({std::nullopt, std::nullopt, dir.path});
  EXPECT_EQ(answer, json({{"installed", false},
                          {"chrome",
                           {{"host", false},
                            {"extension", true},
                            {"foundIn", {"Microsoft Edge \u00B7 Default"}},
                            {"browsers", {"Microsoft Edge"}},
                            {"unreadable", json::array()}}}}));
}

struct ScanCase {
  const char* name;
  std::vector<std::string> dirs;   // folders to create under the root
  std::vector<std::string> files;  // files to create under the root
  json expect;
};

TEST(ClaudeBrowserScan, FindsHostAndExtension) {
  // An empty pair of braces would become null in JSON, not an empty array.
  const json none = json::array();
  const ScanCase cases[] = {
      {"no browsers",
       {},
       {},
       {{"host", false},
        {"extension", false},
        {"foundIn", none},
        {"browsers", none},
        {"unreadable", none}}},
      {"only Arc, third profile",
       {"Arc/User Data/Default", std::string("Arc/User Data/Profile 3/") + kExt,
        "Arc/User Data/Profile 1/Extensions"},
       {},
       {{"host", false},
        {"extension", true},
        {"foundIn", {"Arc \u00B7 Profile 3"}},
        {"browsers", {"Arc"}},
        {"unreadable", none}}},
      {"host in one, extension in another, table order",
       {std::string("vivaldi/Default/") + kExt, std::string("google-chrome/Profile 2/") + kExt},
       {std::string("BraveSoftware/Brave-Browser/") + kHost},
       {{"host", true},
        {"extension", true},
        {"foundIn", {"Google Chrome \u00B7 Profile 2", "Vivaldi \u00B7 Default"}},
        {"browsers", {"Google Chrome", "Brave", "Vivaldi"}},
        {"unreadable", none}}},
      {"names that are not profiles, and a file in place of the folder",
       {std::string("opera/My Profile 2/") + kExt, std::string("opera/Old Profile/") + kExt,
        "opera/Default/Extensions", std::string("google-chrome/") + kHost},
       {std::string("opera/Profile 1/") + kExt},
       {{"host", false},
        {"extension", false},
        {"foundIn", none},
        {"browsers", {"Google Chrome", "Opera"}},
        {"unreadable", none}}},
  };
  // Kind matters as well as path: in the last case Opera's `Profile 1` has a file where the
  // extension's folder belongs, and Chrome has a folder where the host manifest belongs, and
  // neither counts.
  for (const auto& c : cases) {
    TempDir dir;
    for (const auto& d : c.dirs) fs::create_directories(dir / d);
    for (const auto& f : c.files) write_file(dir / f, "{}");
    EXPECT_EQ(chrome_status(dir.path), c.expect) << c.name;
  }
  EXPECT_EQ(chrome_status(std::nullopt)["browsers"], none) << "without HOME";
}

TEST(ClaudeBrowserScan, ProfilesOfAnUnlistableFolderAreProbed) {
  auto names = profile_folders("/nonexistent/browser");
  // `Default` and then 1 to 30. A missing folder takes the same path as one that may not be
  // listed.
  ASSERT_EQ(names.size(), 31u);
  EXPECT_EQ(names.front(), "Default");
  EXPECT_EQ(names.back(), "Profile 30");
}

// Scans `root` as an unprivileged user: in this process when it is one, else
// in a copy of this test program started as `nobody`.
std::optional<json> scan_unprivileged(const fs::path& root, std::string& why) {
  // Root reads folders whatever their mode, so under root a scan in this process would prove
  // nothing.
  if (::geteuid() != 0) return chrome_status(root);
  passwd* nobody = ::getpwnam("nobody");
  if (!nobody) {
    why = "there is no user nobody";
    return std::nullopt;
  }
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  std::vector<std::string> env = current_environment();
  // Makes the copy scan and exit in `scan_helper` instead of running the tests.
  set_env(env, kScanRootVar, root.string());
  // The supplementary groups are dropped too, or a group kept from root could still grant access.
  Command command{"/usr/bin/setpriv",
                  {"--reuid=" + std::to_string(nobody->pw_uid),
                   "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups", self.string()},
                  env,
                  "/"};
  auto out = output_within(command, 30s);
  size_t at = out ? out->find(kScanMark) : std::string::npos;
  // No marker means that the scan did not get as far as its output; the caller skips the test with
  // the reason in `why`.
  if (at == std::string::npos) {
    why = "couldn't run the test program as nobody (is " + self.string() + " readable by others?)";
    return std::nullopt;
  }
  return json::parse(out->substr(at + std::string_view(kScanMark).size()));
}

TEST(ClaudeBrowserScan, UnreadableBrowserFolder) {
  for (bool other_has_it : {false, true}) {
    TempDir dir;
    fs::create_directories(dir / "google-chrome/Default" / kExt);
    if (other_has_it) fs::create_directories(dir / "microsoft-edge/Profile 4" / kExt);
    ::chmod((dir / "google-chrome").c_str(), 0700);
    // Mode 0700 shuts out `nobody` when root owns the folder. When the test's own user is the
    // owner, it takes mode 0 to shut that user out.
    if (::geteuid() != 0) ::chmod((dir / "google-chrome").c_str(), 0);
    std::string why;
    // The result is kept and the mode put back before any check: the skip below leaves the test at
    // once, and a folder of mode 0 could not be emptied afterwards by its owner.
    auto scan = scan_unprivileged(dir.path, why);
    ::chmod((dir / "google-chrome").c_str(), 0755);
    if (!scan) GTEST_SKIP() << "needs an unprivileged user: " << why;
    json browsers =
        other_has_it ? json({"Google Chrome", "Microsoft Edge"}) : json({"Google Chrome"});
    // The folder still counts as present, because looking at its own entry needs no access to what
    // is inside.
    EXPECT_EQ((*scan)["browsers"], browsers) << scan->dump();
    EXPECT_EQ((*scan)["unreadable"], json({"Google Chrome"}));
    // With the extension found in Edge the answer is true, though Chrome stays unknown; without
    // it, null.
    EXPECT_EQ((*scan)["extension"], other_has_it ? json(true) : json(nullptr));
    EXPECT_EQ((*scan)["foundIn"],
              other_has_it ? json({"Microsoft Edge \u00B7 Profile 4"}) : json::array());
  }
}

}  // namespace
}  // namespace studio::claude
