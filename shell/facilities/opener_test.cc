#include "shell/facilities/opener.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/config/access.h"
#include "shell/access.h"

namespace shell::opener {
namespace {

const std::string kStudio = "/home/u/Tarnwick Studio";

// The program's rules, whose global list admits what the default
// application may open (as the program installs them at start).
class OpenerRules : public ::testing::Test {
 protected:
  void SetUp() override { install_access_rules(studio::access::rules()); }
};

// The scope entries the main window's grants carry for opening addresses
// and paths, with the home folder as /home/u.
ScopeSet url_scopes() {
  return {{{{"app", true}, {"url", "https://*"}},
           {{"app", true}, {"url", "http://localhost:*"}},
           {{"app", true}, {"url", "http://127.0.0.1:*"}}},
          {}};
}
ScopeSet path_scopes() {
  return {{{{"path", "/**"}},
           {{"app", "Visual Studio Code"}, {"path", kStudio + "/**"}},
           {{"app", "code"}, {"path", kStudio + "/**"}}},
          {}};
}

TEST_F(OpenerRules, Addresses) {
  struct Case {
    const char* url;
    std::optional<std::string> app;
    bool allowed;
  };
  const Case cases[] = {
      {"https://example.com/a?b#c", std::nullopt, true},
      {"https://example.com/", "firefox", true},
      {"http://localhost:4321/", "firefox", true},
      {"http://127.0.0.1:8080/x", "chromium", true},
      {"HTTP://LOCALHOST:1/", "firefox", true},
      // The host is evil.example; "localhost:1" is only a user part.
      {"http://localhost:1@evil.example/", "firefox", false},
      {"http://127.0.0.1:1@evil.example/", "firefox", false},
      {"http://localhost.evil.example:80/", "firefox", false},
      {"http://localhost/", "firefox", false},  // no port
      {"http://localhost:80/", "firefox", true},
      // What a browser reads otherwise: white space, backslashes, odd hosts.
      {"https://exa mple.com/", std::nullopt, false},
      {"https://example.com\\@evil.example/", std::nullopt, false},
      {"http://localhost:1\\@evil.example/", "firefox", false},
      {"https://exa{mple.com/", std::nullopt, false},
      {"http://example.com/", "firefox", false},
      // Any http address with the default application, and mail and phone.
      {"http://example.com/", std::nullopt, true},
      {"http://localhost:1@evil.example/", std::nullopt, true},
      {"mailto:a@b.example", std::nullopt, true},
      {"tel:+15551234", std::nullopt, true},
      {"mailto:a@b.example", "thunderbird", false},
      {"file:///etc/passwd", std::nullopt, false},
      {"javascript:alert(1)", std::nullopt, false},
      {"ftp://example.com/", std::nullopt, false},
      {"shop.68412290413.desktop://auth/callback", std::nullopt, false},
      // Control characters, at the end or inside.
      {"https://example.com/\n", std::nullopt, false},
      {"https://example.com/\r\n", "firefox", false},
      {"https://exa\tmple.com/", std::nullopt, false},
      {"http://localhost:4321/\x7f", "firefox", false},
      {"mailto:a@b.example\n", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto r = check_url(url_scopes(), c.url, c.app);
    EXPECT_EQ(r.has_value(), c.allowed) << c.url << " with " << c.app.value_or("(default)");
  }
  EXPECT_EQ(check_url(url_scopes(), "http://example.com/", "firefox").error(),
            "Not allowed to open url http://example.com/ with firefox");
  EXPECT_EQ(check_url(url_scopes(), "file:///etc/passwd", std::nullopt).error(),
            "Not allowed to open url file:///etc/passwd");
  EXPECT_EQ(check_url(url_scopes(), "not a url", std::nullopt).error(),
            "The address not a url is not a valid URL.");
  EXPECT_EQ(check_url(url_scopes(), "https://a.example\\@b/", std::nullopt).error(),
            "The address https://a.example\\@b/ is not a valid URL.");
}

TEST_F(OpenerRules, AddressesNeedAScopeOrTheOwnList) {
  EXPECT_FALSE(check_url({}, "http://localhost:4321/", "firefox"));
  EXPECT_TRUE(check_url({}, "https://example.com/", std::nullopt));
  ScopeSet denied{url_scopes().allow, {{{"url", "https://*"}}}};
  EXPECT_FALSE(check_url(denied, "https://example.com/", std::nullopt));
}

TEST_F(OpenerRules, Paths) {
  struct Case {
    std::string path;
    std::optional<std::string> app;
    bool allowed;
  };
  const Case cases[] = {
      {"/home/u/Documents/report.pdf", std::nullopt, true},
      {kStudio + "/shop", "code", true},
      {kStudio + "/shop/astro", "Visual Studio Code", true},
      {kStudio + "/shop", "vim", false},
      {"/home/u/Documents", "code", false},  // the editor only inside the Studio folder
      {kStudio, "code", false},              // "X/**" is what is below X, not X itself
      {"/home/u/.ssh/id_rsa", std::nullopt, false},
      {kStudio + "/shop/.tarnwick", std::nullopt, false},
      {kStudio + "/shop/.tarnwick/prompts", "code", false},
      {"/home/u/tarnwick studio/shop", "code", false},  // letter case counts
      {"/", std::nullopt, false},
  };
  for (const Case& c : cases) {
    auto r = check_path(path_scopes(), c.path, c.app);
    EXPECT_EQ(r.has_value(), c.allowed) << c.path << " with " << c.app.value_or("(default)");
  }
  EXPECT_EQ(check_path(path_scopes(), "/home/u/.ssh", std::nullopt).error(),
            "Not allowed to open path /home/u/.ssh");
  EXPECT_EQ(check_path(path_scopes(), "/home/u/x", "vim").error(),
            "Not allowed to open path /home/u/x with vim");
  EXPECT_FALSE(check_path({}, "/home/u/x", std::nullopt));
}

TEST_F(OpenerRules, NormalPaths) {
  EXPECT_EQ(normal_path("/home/u/Tarnwick Studio/../.ssh/").value(), "/home/u/.ssh");
  EXPECT_EQ(normal_path("/a/./b//c").value(), "/a/b/c");
  EXPECT_EQ(normal_path("/..").value(), "/");
  EXPECT_FALSE(normal_path("relative/path"));
  EXPECT_FALSE(normal_path(std::string("/a\0b", 4)));
  // `..` cannot climb out of the Studio folder to reach a hidden folder.
  auto climbed = normal_path(kStudio + "/shop/../../.ssh");
  ASSERT_TRUE(climbed);
  EXPECT_FALSE(check_path(path_scopes(), *climbed, std::nullopt));
}

// A path is checked as named and where its links lead: a link in the Studio
// folder opens only what may be opened by its own path.
TEST(OpenerLinks, ALinkIsCheckedWhereItLeads) {
  namespace sfs = std::filesystem;
  const sfs::path home =
      sfs::temp_directory_path() / ("opener-links-" + std::to_string(::getpid()));
  const std::string studio = (home / "Tarnwick Studio").string();
  sfs::create_directories(home / ".ssh");
  sfs::create_directories(studio + "/shop");
  std::ofstream(home / ".ssh/id_rsa") << "key";
  std::ofstream(studio + "/shop/notes.md") << "notes";
  sfs::create_symlink("/etc/passwd", studio + "/passwd");
  sfs::create_symlink(home / ".ssh/id_rsa", studio + "/key");
  sfs::create_symlink(home / ".ssh", studio + "/keys");
  sfs::create_symlink("shop/notes.md", studio + "/notes");
  ScopeSet scopes{{{{"path", "/**"}}, {{"app", "code"}, {"path", studio + "/**"}}}, {}};
  struct Case {
    std::string path;
    std::optional<std::string> app;
    std::string answer;  // the path opened, or the refusal
  };
  const Case cases[] = {
      {studio + "/passwd", "code",
       "Not allowed to open path " + studio + "/passwd with code: it leads to /etc/passwd"},
      {"/etc/passwd", "code", "Not allowed to open path /etc/passwd with code"},
      {studio + "/key", std::nullopt,
       "Not allowed to open path " + studio + "/key: it leads to " +
           (home / ".ssh/id_rsa").string()},
      {studio + "/keys/id_rsa", "code",
       "Not allowed to open path " + studio + "/keys/id_rsa with code: it leads to " +
           (home / ".ssh/id_rsa").string()},
      {(home / ".ssh/id_rsa").string(), std::nullopt,
       "Not allowed to open path " + (home / ".ssh/id_rsa").string()},
      {studio + "/notes", "code", studio + "/shop/notes.md"},
      {studio + "/shop/../notes", std::nullopt, studio + "/shop/notes.md"},
      {"/etc/passwd", std::nullopt, "/etc/passwd"},
      {studio + "/missing", "code", "There is no file or folder " + studio + "/missing."},
  };
  for (const Case& c : cases) {
    auto r = path_to_open(scopes, c.path, c.app);
    EXPECT_EQ(r ? *r : r.error(), c.answer) << c.path << " with " << c.app.value_or("(default)");
  }
  sfs::remove_all(home);
}

class OpenerPrograms : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("opener-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& name, const std::string& text, mode_t mode = 0644) {
    std::string path = dir_ / name;
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
  std::filesystem::path dir_;
};

TEST_F(OpenerPrograms, ProgramsAreRefused) {
  std::string elf = dir_ / "tool";
  std::filesystem::copy_file("/bin/true", elf);
  ::chmod(elf.c_str(), 0644);  // no execute bit: still a program by its content
  for (const std::string& path : {
           write("run.sh", "#!/bin/sh\necho hi\n", 0755),
           write("plain", "just text\n", 0744),
           write("launch.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c 'echo'\n"),
           write("setup.sh", "#!/bin/sh\necho hi\n"),  // a script without the execute bit
           elf,
       }) {
    auto r = refuse_program(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error(), "The file " + path + " is a program; it is not opened.");
  }
  for (const std::string& path :
       {write("notes.txt", "hello\n"), write("page.html", "<p>x</p>\n"),
        write("note.json", "{\"note\": \"The price\"}\n"),
        write("cut-short.json", "{ \"note\": \"The price"), dir_.string()})
    EXPECT_TRUE(refuse_program(path)) << path;
}

}  // namespace
}  // namespace shell::opener
