/*
 * Runs the launch code against real processes and files in temporary folders. /bin/true and a
 * small script play the browser where only the folder, the preferences or the command line matter,
 * and bash loops play one that holds a profile. The announcement parser is checked from a table of
 * lines. For the lock, the fixture plants SingletonLock links by hand, and the tests look at which
 * process `holders` reports and which signal ended it after `free_profile`. The lock tests need
 * Linux, as they depend on /proc.
 */
#include "app/review/browser/launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "shell/text.h"
#include "tests/peers/browser-review-rig.h"

namespace browser {
namespace {

namespace fs = std::filesystem;

// A file that cannot be read gives empty text, so a missing one shows up as a failed comparison.
std::string slurp(const fs::path& p) { return shell::read_file(p.string()).value_or(""); }

std::string this_host() {
  char buf[256] = {};
  gethostname(buf, sizeof buf - 1);
  return buf;
}

// Each case goes through the whole of `launch` on a fresh profile and compares the file byte for
// byte. That also reveals a needless rewrite: the spaced JSON of the already-off case would come
// back compact.
TEST(BrowserLaunch, TranslationIsTurnedOffAndEverythingElseKept) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // none: no file yet
    std::string after;                  // exact text afterwards
  };
  const Case cases[] = {
      {"no preferences yet", std::nullopt, R"({"translate":{"enabled":false}})"},
      {"not JSON", "{oops", "{oops"},
      {"not an object", "[1,2]", "[1,2]"},
      {"already off is not rewritten", R"({ "translate": {"enabled": false, "k": 1} })",
       R"({ "translate": {"enabled": false, "k": 1} })"},
      {"translate not an object", R"({"translate":true,"x":{"y":2}})",
       R"({"translate":{"enabled":false},"x":{"y":2}})"},
      {"other translate keys kept", R"({"translate":{"enabled":true,"blocked":["fr"]}})",
       R"({"translate":{"blocked":["fr"],"enabled":false}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    review_rig::TempDir dir;
    fs::path profile = dir.path / "data" / "browser-profile-iterate" / "site1";
    if (c.before) {
      fs::create_directories(profile / "Default");
      std::ofstream(profile / "Default" / "Preferences") << *c.before;
    }
    // /bin/true ignores its arguments and exits at once, so `launch` is the only writer of the
    // preferences.
    auto child = launch("/bin/true", profile.string(), {"--flag"}, "about:blank");
    ASSERT_TRUE(child) << child.error();
    (*child)->wait();
    EXPECT_EQ(slurp(profile / "Default" / "Preferences"), c.after);
    EXPECT_EQ(std::distance(fs::directory_iterator(profile / "Default"), fs::directory_iterator()),
              1)
        << "no temporary file left behind";
  }
}

TEST(BrowserLaunch, NewProfileFoldersArePrivate) {
  review_rig::TempDir dir;
  fs::path profile = dir.path / "data" / "browser-profile-iterate" / "site1";
  auto child = launch("/bin/true", profile.string(), {}, "about:blank");
  ASSERT_TRUE(child);
  (*child)->wait();
  // These folders are made in two steps, `Default` while the preferences are prepared and the
  // others before it; both steps have to give the same mode.
  for (const fs::path& p : {dir.path / "data", profile, profile / "Default"}) {
    struct stat st {};
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
}

TEST(BrowserLaunch, CommandLineIsFixedAndFailuresAreNamed) {
  review_rig::TempDir dir;
  fs::path profile = dir.path / "p";
  fs::path out = dir.path / "argv.txt";
  fs::path script = dir.path / "fake-browser";
  // Writes one argument per line. Streaming a path puts it in double quotes, which keeps the
  // redirect target a single shell word even with spaces in it.
  std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do echo \"$a\"; done > " << out << "\n";
  fs::permissions(script, fs::perms::owner_all);
  auto child = launch(script.string(), profile.string(), {"--a", "--b"}, "https://x.test/");
  ASSERT_TRUE(child);
  (*child)->wait();
  EXPECT_EQ(slurp(out), "--user-data-dir=" + profile.string() +
                            "\n--no-first-run\n--no-default-browser-check\n--a\n--b\n"
                            "https://x.test/\n");

  // The profile folder can be made here, so the failure comes from the spawn and carries the other
  // prefix than the case below.
  auto missing = launch((dir.path / "none").string(), profile.string(), {}, "about:blank");
  EXPECT_EQ(missing.error(), "Couldn't start the browser: No such file or directory");
  std::ofstream(dir.path / "file") << "x";
  // The walk up stops at `file`, which exists; creating `p` beneath a plain file then fails with
  // ENOTDIR, before a start is tried.
  auto blocked = launch(script.string(), (dir.path / "file" / "p").string(), {}, "about:blank");
  EXPECT_EQ(blocked.error(), "Can't prepare the browser profile: Not a directory");
}

TEST(BrowserLaunch, TheAnnouncedAddress) {
  struct Case {
    const char* line;
    // None when the line has to be rejected; `path` is then not compared.
    std::optional<uint16_t> port;
    const char* path;
  };
  // 65535 and 65536 lie on either side of the port limit. The line ending in a carriage return
  // shows that surrounding white space is trimmed, and the one ending in a slash that an empty id
  // is accepted.
  const Case cases[] = {
      {"DevTools listening on ws://127.0.0.1:9222/devtools/browser/abc", 9222,
       "/devtools/browser/abc"},
      {"DevTools listening on ws://127.0.0.1:41234/devtools/browser/6d0c-4f\r", 41234,
       "/devtools/browser/6d0c-4f"},
      {"DevTools listening on ws://127.0.0.1:65535/devtools/browser/", 65535, "/devtools/browser/"},
      {"DevTools listening on ws://127.0.0.1:65536/devtools/browser/x", std::nullopt, ""},
      {"DevTools listening on ws://127.0.0.1:0/devtools/browser/x", std::nullopt, ""},
      {"DevTools listening on ws://127.0.0.1:92a2/devtools/browser/x", std::nullopt, ""},
      {"DevTools listening on ws://10.0.0.1:9222/devtools/browser/x", std::nullopt, ""},
      {"DevTools listening on ws://127.0.0.1:9222/devtools/page/x", std::nullopt, ""},
      {"DevTools listening on ws://127.0.0.1:9222", std::nullopt, ""},
      {"DevTools listening on ws://127.0.0.1:9222/devtools/browser/a b", std::nullopt, ""},
      {"[1218/003412.5:ERROR:bus.cc(407)] Failed to connect to the bus", std::nullopt, ""},
      {"9222", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto parsed = parse_announcement(c.line);
    ASSERT_EQ(parsed.has_value(), c.port.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->port, *c.port);
    EXPECT_EQ(parsed->path, c.path);
  }
}

class BrowserProfileLock : public ::testing::Test {
 protected:
  // Replaces an earlier lock: remove acts on the link itself and does not mind a missing one. The
  // target is mere text and need not name an existing file.
  void lock(const std::string& target) {
    fs::create_directories(profile);
    fs::remove(profile / "SingletonLock");
    fs::create_symlink(target, profile / "SingletonLock");
  }
  // A process that runs "on" the profile, as a browser would; with
  // `ignores_term`, once bash ignores SIGTERM.
  Child holder(const std::string& script, bool ignores_term = false) {
    // The argument after the script becomes bash's $0. It changes nothing in what bash runs, but
    // appears in /proc cmdline, where `holders` looks for it.
    auto c = spawn({"/bin/bash", "-c", script, "--user-data-dir=" + profile.string()});
    EXPECT_TRUE(c);
    if (ignores_term) {
      bool ignoring = false;
      // Waits up to about 10 seconds, 1000 rounds of 10 ms. A SIGTERM sent before bash has run its
      // trap would end it, and the test of the forced kill would see the wrong signal.
      for (int i = 0; i < 1000 && !ignoring; ++i) {
        // Signal n is bit n - 1 of the mask, so SIGTERM, 15, is bit 14, or 0x4000.
        ignoring = ignored_signals((*c)->pid()) & (1ull << (SIGTERM - 1));
        if (!ignoring) usleep(10 * 1000);
      }
      EXPECT_TRUE(ignoring) << "bash set its trap up";
    }
    return std::move(*c);
  }
  // Parses the hexadecimal SigIgn mask that follows the seven characters of its label; 0 when the
  // process is gone or the line is absent.
  static unsigned long long ignored_signals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("SigIgn:")) return std::stoull(line.substr(7), nullptr, 16);
    return 0;
  }
  // Waits for the process to end, so something must have ended it first: the holder scripts loop
  // forever.
  int end_signal(Child& c) { return c->wait().signal; }
  review_rig::TempDir dir;
  fs::path profile = dir.path / "profile";
};

TEST_F(BrowserProfileLock, OnlyALockOfThisMachineHeldOnThisProfileIsTrusted) {
  // A loop keeps bash itself running. Given a lone command, bash may replace itself with it, and
  // the profile switch would vanish from the command line.
  Child on_profile = holder("while :; do sleep 0.05; done");
  Child unrelated = *spawn({"/bin/sleep", "30"});
  std::string host = this_host();
  std::string pid = std::to_string(on_profile->pid());

  lock(host + "-" + pid);
  EXPECT_EQ(holders(profile.string()), std::vector<pid_t>{on_profile->pid()});
  // A plus sign before the pid is accepted as well.
  lock(host + "-+" + pid);
  EXPECT_EQ(holders(profile.string()), std::vector<pid_t>{on_profile->pid()});

  // In order: another host, no hyphen, a process without the profile switch, pid 0, a pid that
  // fits 32 bits but exceeds INT_MAX, a trailing letter, and no digits.
  for (std::string stale : {"other-host-" + pid, pid, host + "-" + std::to_string(unrelated->pid()),
                            host + "-0", host + "-4294967295", host + "-12x", host + "-"}) {
    SCOPED_TRACE(stale);
    lock(stale);
    EXPECT_TRUE(holders(profile.string()).empty());
  }
  fs::remove(profile / "SingletonLock");
  EXPECT_TRUE(holders(profile.string()).empty());
  // readlink fails on a regular file, so the matching text inside it does not count.
  std::ofstream(profile / "SingletonLock") << host + "-" + pid;  // a file, not a link
  EXPECT_TRUE(holders(profile.string()).empty());

  // Freeing a profile whose lock names an unrelated process leaves it alone.
  fs::remove(profile / "SingletonLock");
  lock(host + "-" + std::to_string(unrelated->pid()));
  free_profile(profile.string());
  EXPECT_TRUE(alive(unrelated->pid()));

  // The real holder is asked to end.
  lock(host + "-" + pid);
  free_profile(profile.string());
  EXPECT_EQ(end_signal(on_profile), SIGTERM);
  EXPECT_FALSE(alive(on_profile->pid()));
  unrelated->kill();
  EXPECT_FALSE(alive(unrelated->pid()));
}

TEST_F(BrowserProfileLock, AHolderThatIgnoresTheRequestIsForcedToEnd) {
  Child stubborn = holder("trap '' TERM; while :; do sleep 0.05; done", true);
  lock(this_host() + "-" + std::to_string(stubborn->pid()));
  // Uses up the whole grace period of about five seconds before SIGKILL, which a process cannot
  // ignore.
  free_profile(profile.string());
  EXPECT_EQ(end_signal(stubborn), SIGKILL);
}

}  // namespace
}  // namespace browser
