/*
 * Checks the path operations at two levels: the `posix` functions directly, against a table of
 * expected texts, and then `run` with JSON arguments as a page would send them, error messages
 * included. The second test changes the path variables and puts them back at its end.
 */
#include "shell/facilities/path.h"

#include <gtest/gtest.h>

#include "shell/scope.h"

namespace shell::path {
namespace {

// The table holds the awkward inputs: empty text, runs of slashes, a leading double slash, names
// made of dots, and hidden files.
TEST(PathFacility, PosixTextOperationsAgreeWithNode) {
  struct Case {
    std::string in, normalize, dirname, basename, extname;
  };
  // Expected values as Node's path.posix answers them.
  const Case cases[] = {
      {"", ".", ".", "", ""},
      {"/", "/", "/", "", ""},
      {"///", "/", "/", "", ""},
      {"a//../..//b/", "../b/", "a//../../", "b", ""},
      {"/a/b.c/", "/a/b.c/", "/a", "b.c", ".c"},
      {"/a//b//", "/a/b/", "/a/", "b", ""},
      {"//a", "/a", "//", "a", ""},
      {"...", "...", ".", "...", "."},
      {"..", "..", ".", "..", ""},
      {".a.b", ".a.b", ".", ".a.b", ".b"},
      {"/x/.bashrc", "/x/.bashrc", "/x", ".bashrc", ""},
      {"a.", "a.", ".", "a.", "."},
  };
  // The input is printed with a failure, since the line number is the same for every case.
  for (const Case& c : cases) {
    EXPECT_EQ(posix::normalize(c.in), c.normalize) << c.in;
    EXPECT_EQ(posix::dirname(c.in), c.dirname) << c.in;
    EXPECT_EQ(posix::basename(c.in), c.basename) << c.in;
    EXPECT_EQ(posix::extname(c.in), c.extname) << c.in;
  }
  // The trailing slash has to go before the suffix is compared, or ".txt" would not match.
  EXPECT_EQ(posix::basename("/a/b.txt/", ".txt"), "b");
  std::vector<std::string> j{"/app", "", "stores", "../reports/", "x.json"};
  // The parts first become "/app/stores/../reports//x.json"; the empty one adds no slash.
  EXPECT_EQ(posix::join(j), "/app/reports/x.json");
  EXPECT_EQ(posix::join(std::vector<std::string>{"", ""}), ".");
  // "/b" is absolute, so neither "a" nor "/cwd" takes part.
  EXPECT_EQ(posix::resolve(std::vector<std::string>{"a", "/b", "../c/"}, "/cwd"), "/c");
  EXPECT_EQ(posix::resolve(std::vector<std::string>{"a", "b"}, "/cwd"), "/cwd/a/b");
  EXPECT_TRUE(posix::is_absolute("/x"));
  EXPECT_FALSE(posix::is_absolute("x/y"));
}

TEST(PathFacility, OperationsAndNamedFolders) {
  // Just two variables are set, so that AppCache below is a known name without a value.
  set_path_variables(
      {{"$HOME", "/home/ann"}, {"$APPDATA", "/home/ann/.local/share/desktop.tarnwick"}});
  // The operation's name goes into `Args` as well, because argument errors quote it as the
  // command.
  auto call = [](const char* op, json args) { return run(op, Args(op, std::move(args))); };
  EXPECT_EQ(call("path.resolve_directory", {{"directory", "AppData"}}).value(),
            "/home/ann/.local/share/desktop.tarnwick");
  EXPECT_EQ(call("path.resolve_directory", {{"directory", "Home"}}).value(), "/home/ann");
  EXPECT_EQ(call("path.resolve_directory", {{"directory", "AppCache"}}).error(),
            "the folder AppCache is not known");
  EXPECT_TRUE(call("path.resolve_directory", {{"directory", "Temp"}})
                  .value()
                  .get<std::string>()
                  .starts_with("/"));
  // Directory names are case-sensitive, so this one is unknown, not unset.
  EXPECT_TRUE(call("path.resolve_directory", {{"directory", "appdata"}})
                  .error()
                  .starts_with("unknown directory `appdata`"));
  EXPECT_EQ(call("path.join", {{"paths", {"/home/ann", "Tarnwick Studio", "site"}}}).value(),
            "/home/ann/Tarnwick Studio/site");
  // The number in the list must fail the whole call instead of being skipped or turned into text.
  EXPECT_EQ(call("path.join", {{"paths", {"a", 1}}}).error(),
            "invalid args `paths` for command `path.join`: expected an array of strings");
  EXPECT_EQ(call("path.dirname", {{"path", "/a/b/c.json"}}).value(), "/a/b");
  EXPECT_EQ(call("path.basename", {{"path", "/a/b/c.json"}, {"ext", ".json"}}).value(), "c");
  EXPECT_EQ(call("path.extname", {{"path", "/a/b/c.json"}}).value(), ".json");
  EXPECT_EQ(call("path.is_absolute", {{"path", "a"}}).value(), false);
  EXPECT_EQ(call("path.normalize", {{"path", "/a/../b"}}).value(), "/b");
  EXPECT_EQ(call("path.dirname", {}).error(),
            "invalid args `path` for command `path.dirname`: expected a string");
  // Keeps the folders set above from reaching tests that run later in this process.
  reset_path_variables();
}

}  // namespace
}  // namespace shell::path
