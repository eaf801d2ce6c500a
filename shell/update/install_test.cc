/*
 * Tests the install layout, the archive installation and the manifest reader on real files in a
 * temporary folder. `installed` lays out a running version 2.1.5, `archive_of` packs an update
 * with the system's tar, and the tests then look at the link, the program texts and any leftovers
 * in the root. The manifest and version tests need no files. The program files hold plain text and
 * are never run; their contents show which version a path leads to.
 */
#include "shell/update/install.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace update {
namespace {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string p = (fs::temp_directory_path() / "update-test-XXXXXX").string();
    // `mkdtemp` writes the chosen name into `p`. The path is made canonical because `install_root`
    // answers a resolved path, which would differ if the temporary folder were reached through a
    // link.
    path = fs::canonical(mkdtemp(p.data()));
  }
  ~TempDir() { fs::remove_all(path); }
};

void write(const fs::path& p, const std::string& text, bool executable = false) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  // Adds read, write and execute for the owner; `install_archive` refuses a program that can't be
  // executed.
  if (executable) fs::permissions(p, fs::perms::owner_all, fs::perm_options::add);
}

// An installed layout: <root>/2.1.5/tarnwick-studio and current -> 2.1.5.
fs::path installed(const fs::path& root) {
  write(root / "2.1.5" / kProgramName, "old program", true);
  fs::create_symlink("2.1.5", root / "current");
  return root / "2.1.5" / kProgramName;
}

// Only the file named `kProgramName` is made executable. Each call in a test needs its own `name`,
// as both the content folder and the archive are named after it.
fs::path archive_of(const fs::path& dir, const std::string& name,
                    const std::vector<std::pair<std::string, std::string>>& files) {
  fs::path content = dir / ("content-" + name);
  for (const auto& [file, text] : files) write(content / file, text, file == kProgramName);
  fs::path archive = dir / (name + ".tar.gz");
  // Packs "." from inside the content folder, so the program lies at the top level of the archive,
  // where `install_archive` looks for it.
  std::string cmd = "tar -czf '" + archive.string() + "' -C '" + content.string() + "' .";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  return archive;
}

TEST(Install, FindsTheRootOnlyOfAnInstalledProgram) {
  TempDir t;
  fs::path program = installed(t.path / "lib");
  EXPECT_EQ(install_root(program), t.path / "lib");
  // Through the link the answer is the same, since the path is resolved to the 2.1.5 folder first.
  EXPECT_EQ(install_root(t.path / "lib" / "current" / kProgramName), t.path / "lib");
  // A program as it comes from a build: the folder above `out` has no `current` link.
  write(t.path / "out" / kProgramName, "built", true);
  EXPECT_EQ(install_root(t.path / "out" / kProgramName), std::nullopt);
}

TEST(Install, UnpacksBesideTheRunningVersionAndSwitchesTheLink) {
  TempDir t;
  fs::path root = t.path / "lib";
  installed(root);
  fs::path archive = archive_of(t.path, "good", {{kProgramName, "new program"}, {"share/x", "y"}});
  auto r = install_archive(root, "2.2.0", archive);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(fs::read_symlink(root / "current"), "2.2.0");
  // Read through `current`, so this covers both the switched link and the new folder's content.
  std::ifstream in(root / "current" / kProgramName);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new program");
  // The former version has to stay, as it may still be running.
  EXPECT_TRUE(fs::exists(root / "2.1.5" / kProgramName));
  // The temporary names used by the installation start with a dot, so a name like that left in the
  // root means an unfinished cleanup.
  for (const auto& e : fs::directory_iterator(root))
    EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
}

TEST(Install, AFailedInstallLeavesTheRunningVersionInPlace) {
  TempDir t;
  fs::path root = t.path / "lib";
  installed(root);
  write(t.path / "damaged.tar.gz", "this is not a gzip file");
  // Each case stops at another step: unpacking, the search for the program, the version check
  // before anything is written, and the comparison with the running version after unpacking.
  // `error` is a part of the message that tells them apart.
  struct Case {
    const char* name;
    fs::path archive;
    std::string version;
    const char* error;
  } cases[] = {
      {"damaged", t.path / "damaged.tar.gz", "2.2.0", "damaged"},
      {"no program", archive_of(t.path, "empty", {{"README", "x"}}), "2.2.0", "holds no program"},
      {"bad version", archive_of(t.path, "v", {{kProgramName, "p"}}), "../evil",
       "no valid version"},
      {"the running one", archive_of(t.path, "same", {{kProgramName, "p"}}), "2.1.5", "running"},
  };
  for (const Case& c : cases) {
    auto r = install_archive(root, c.version, c.archive);
    ASSERT_FALSE(r) << c.name;
    EXPECT_NE(r.error().find(c.error), std::string::npos) << c.name << ": " << r.error();
    // Checked after every case, since all of them share one root: a case that harmed it would
    // spoil those that follow.
    EXPECT_EQ(fs::read_symlink(root / "current"), "2.1.5") << c.name;
    std::ifstream in(root / "2.1.5" / kProgramName);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old program") << c.name;
    for (const auto& e : fs::directory_iterator(root))
      EXPECT_FALSE(e.path().filename().string().starts_with(".")) << c.name << " " << e.path();
  }
}

TEST(Manifest, ReadsThisPlatformsRelease) {
  // One manifest with three builds: a complete one, one with an http address, and one without a
  // signature.
  auto m = nlohmann::json::parse(R"({"version": "v2.2.0", "notes": "Faster sync.",
      "pub_date": "2026-12-01T10:00:00Z",
      "platforms": {"linux-x86_64": {"url": "https://releases.example/2.2.0.tar.gz", "signature": "c2ln"},
                    "linux-plain": {"url": "http://releases.example/x.tar.gz", "signature": "c2ln"},
                    "linux-unsigned": {"url": "https://releases.example/x.tar.gz"}}})");
  auto r = parse_manifest(m, "linux-x86_64");
  ASSERT_TRUE(r) << r.error();
  // The leading "v" of the manifest is gone.
  EXPECT_EQ(r->version, "2.2.0");
  EXPECT_EQ(r->notes, "Faster sync.");
  EXPECT_EQ(r->url, "https://releases.example/2.2.0.tar.gz");
  EXPECT_NE(parse_manifest(m, "linux-plain").error().find("https"), std::string::npos);
  EXPECT_NE(parse_manifest(m, "linux-unsigned").error().find("signature"), std::string::npos);
  EXPECT_NE(parse_manifest(m, "windows").error().find("no build"), std::string::npos);
  // Fails at the version, before the missing platforms matter.
  EXPECT_FALSE(parse_manifest(nlohmann::json::parse(R"({"version": "soon"})"), "linux-x86_64"));
  EXPECT_FALSE(parse_manifest(nlohmann::json::array(), "linux-x86_64"));
}

TEST(Manifest, VersionsCompareAsSemanticVersions) {
  // Dereferences the result unchecked, so it must only be given versions that parse.
  auto v = [](const char* s) { return *shell::SemVer::parse(s); };
  EXPECT_GT(compare_versions(v("2.2.0"), v("2.1.5")), 0);
  // Fields compare as numbers; as text, "10" would sort before "9".
  EXPECT_GT(compare_versions(v("2.10.0"), v("2.9.9")), 0);
  EXPECT_EQ(compare_versions(v("2.1.5"), v("2.1.5")), 0);
  EXPECT_LT(compare_versions(v("2.2.0-beta.1"), v("2.2.0")), 0);
  EXPECT_GT(compare_versions(v("2.2.0-beta.1"), v("2.1.5")), 0);
  // All three numbers are required, and a leading zero is not allowed.
  EXPECT_FALSE(shell::SemVer::parse("2.1"));
  EXPECT_FALSE(shell::SemVer::parse("02.1.5"));
  // Pre-releases in the order semantic versioning gives them: numeric fields
  // by value, numbers before words, a shorter list first.
  const char* ordered[] = {"1.0.0-alpha",  "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",       "1.0.0",
                           "1.0.1-0",      "1.0.1"};
  // Comparing neighbours is enough, as order carries over: ten versions give nine pairs. Among
  // them beta.2 comes before beta.11 by value, and 1.0.1-0 lies after 1.0.0 but before 1.0.1.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(compare_versions(v(ordered[i]), v(ordered[i + 1])), 0)
        << ordered[i] << " < " << ordered[i + 1];
    // Tests the type's own operator as well, with the sides swapped.
    EXPECT_TRUE(v(ordered[i + 1]) > v(ordered[i])) << ordered[i + 1] << " > " << ordered[i];
  }
  // Build metadata after the "+" doesn't count in the order.
  EXPECT_EQ(compare_versions(v("1.0.0-beta.2+build.5"), v("1.0.0-beta.2")), 0);
}

}  // namespace
}  // namespace update
