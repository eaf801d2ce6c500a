#include "shell/runner.h"

#include <signal.h>

#include <gtest/gtest.h>
#include <chrono>
#include <fstream>
#include <thread>

#include "shell/output.h"
#include "tests/native/testing.h"

namespace {

using namespace std::chrono_literals;
using testing_support::TempDir;

shell::Spawn bash(std::string script, std::chrono::milliseconds limit = 20s) {
  shell::Spawn spawn;
  spawn.program = "/bin/bash";
  spawn.args = {"-c", std::move(script)};
  spawn.limit = limit;
  return spawn;
}

// Whether the process `pid` is gone (or only a zombie waiting for init).
bool gone(const std::string& pid) {
  std::ifstream stat("/proc/" + pid + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  auto close = line.rfind(')');
  return close != std::string::npos && line.substr(close + 2, 1) == "Z";
}

// Whether `pid` is gone within ten seconds: a signal to a process group
// reaches its members a moment after kill(2) returns.
bool gone_soon(const std::string& pid) {
  for (int i = 0; i < 1000; ++i) {
    if (gone(pid)) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

TEST(ProgramRunner, KeepsAboutTheFirst200KBOfEachOutput) {
  shell::Run run = shell::run_program(
      bash("head -c 1000000 /dev/zero | tr '\\0' a; head -c 1000000 /dev/zero | tr '\\0' b >&2"));
  EXPECT_TRUE(run.done);
  EXPECT_EQ(run.code, 0);
  EXPECT_GE(run.out.size(), 200000u);
  EXPECT_LE(run.out.size(), 208191u);
  EXPECT_GE(run.err.size(), 200000u);
  EXPECT_LE(run.err.size(), 208191u);
  EXPECT_EQ(run.out.find_first_not_of('a'), std::string::npos);
  EXPECT_EQ(run.err.find_first_not_of('b'), std::string::npos);
}

TEST(ProgramRunner, KillsAtTheLimitAndKeepsWhatWasPrinted) {
  shell::Run run = shell::run_program(bash("echo before; echo oops >&2; sleep 30", 500ms));
  EXPECT_FALSE(run.done);
  EXPECT_FALSE(run.code.has_value());
  EXPECT_EQ(run.out, "before\n");
  EXPECT_EQ(run.err, "oops\n");
}

TEST(ProgramRunner, AGrandchildHoldingThePipeNeverHoldsTheRun) {
  // At the limit the whole process group goes, the grandchild included: it
  // leaves a mark if it lives to the end of its sleep.
  TempDir dir;
  const auto mark = dir.path / "ran-to-its-end";
  shell::Run killed =
      shell::run_program(bash("(sleep 30; touch '" + mark.string() + "') & echo $!; wait", 500ms));
  EXPECT_FALSE(killed.done);
  std::string pid = killed.out.substr(0, killed.out.find('\n'));
  ASSERT_FALSE(pid.empty());
  EXPECT_TRUE(gone_soon(pid));
  EXPECT_FALSE(std::filesystem::exists(mark)) << "the grandchild outlived the limit";

  // A program that ends by itself and leaves a holder behind answers with
  // its own exit, while the holder still runs.
  shell::Run left = shell::run_program(bash("setsid sleep 30 & echo $!; exit 3", 20s));
  EXPECT_TRUE(left.done);
  EXPECT_EQ(left.code, 3);
  std::string holder = left.out.substr(0, left.out.find('\n'));
  ASSERT_FALSE(holder.empty());
  EXPECT_FALSE(gone(holder)) << "the run waited for the holder to let go of the pipe";
  ::kill(std::stoi(holder), SIGKILL);
}

TEST(ProgramRunner, ASignalEndsTheRunWithoutACode) {
  shell::Run run = shell::run_program(bash("kill -9 $$"));
  EXPECT_TRUE(run.done);
  EXPECT_FALSE(run.code.has_value());
  EXPECT_FALSE(run.ok());
}

TEST(ProgramRunner, ProgramsThatCannotStartAnswerTheDefaultRun) {
  TempDir dir;
  testing_support::write_file(dir.path / "git", "not executable");
  shell::Spawn spawn = bash("true");
  spawn.program = (dir.path / "git").string();
  EXPECT_FALSE(shell::run_program(spawn).done);

  spawn.program = "/bin/true";
  spawn.dir = (dir.path / "nowhere").string();
  EXPECT_FALSE(shell::run_program(spawn).done);
}

TEST(ProgramRunner, WritesInputOnceAndSurvivesAClosedInput) {
  shell::Spawn cat = bash("cat");
  cat.input = "hello\n";
  shell::Run run = shell::run_program(cat);
  EXPECT_TRUE(run.ok());
  EXPECT_EQ(run.out, "hello\n");

  // The program closes its input at once: the write fails (no SIGPIPE kills
  // the caller) and the run answers the default.
  shell::Spawn closed = bash("exec 0<&-; sleep 5");
  closed.input = std::string(1 << 20, 'x');
  shell::Run refused = shell::run_program(closed);
  EXPECT_FALSE(refused.done);

  // The program never reads: the write gives up at the time limit, where
  // the program is ended before its sleep is over and it leaves its mark.
  TempDir dir;
  const auto mark = dir.path / "ran-to-its-end";
  shell::Spawn deaf = bash("sleep 30; touch '" + mark.string() + "'", 500ms);
  deaf.input = std::string(1 << 20, 'x');
  EXPECT_FALSE(shell::run_program(deaf).done);
  EXPECT_FALSE(std::filesystem::exists(mark)) << "the write held the run past the limit";
}

TEST(ProgramRunner, TextKeepsPrintableCharactersUpToTheLimit) {
  struct Case {
    const char* name;
    std::string out, err;
    size_t limit;
    std::string want;
  } cases[] = {
      {"colour codes go whole", "\x1b[31mred\x1b[0m \x1b[41;97mERROR\x1b[0m\n", "", 1200,
       "red ERROR\n"},
      {"a title sequence goes whole",
       "\x1b]0;title\x07"
       "a\x1b]8;;x\x1b\\b",
       "", 1200, "ab"},
      {"an escape that starts no sequence loses the escape only", "a\x1b(Bb\x1b[", "", 1200,
       "a(Bb["},
      {"tabs and returns go, line feeds stay", "a\tb\r\nc", "", 1200, "ab\nc"},
      {"C1 controls go", "x\xc2\x85y\xc2\x9f", "", 1200, "xy"},
      {"outputs join without separator", "out", "err", 1200, "outerr"},
      {"the limit counts characters", "\xc3\xa9\xc3\xa9\xc3\xa9", "", 2, "\xc3\xa9\xc3\xa9"},
      {"credentials in addresses go", "To https://user:s3cret@example.com/o/r.git\n",
       "fatal: 'https://tok@host/x'", 1200,
       "To https://example.com/o/r.git\nfatal: 'https://host/x'"},
  };
  for (const auto& c : cases) {
    shell::Run run;
    run.out = c.out;
    run.err = c.err;
    EXPECT_EQ(run.text(c.limit), c.want) << c.name;
  }

  shell::Run mixed;
  for (int i = 0; i < 100; ++i) mixed.out += "\x01\x02" + std::string(11, 'k');
  ASSERT_EQ(mixed.out.size(), 1300u);
  EXPECT_EQ(mixed.text(1200), std::string(1100, 'k'));
}

TEST(ProgramRunner, InvalidBytesBecomeReplacementCharacters) {
  EXPECT_EQ(shell::lossy_utf8("a\xff"
                              "b\xe2\x82"),
            "a\xef\xbf\xbd"
            "b\xef\xbf\xbd");
  EXPECT_EQ(shell::lossy_utf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(shell::lossy_utf8("ok \xf0\x9f\x98\x80"), "ok \xf0\x9f\x98\x80");
  shell::Run run = shell::run_program(bash("printf 'a\\377b'"));
  EXPECT_EQ(run.out,
            "a\xef\xbf\xbd"
            "b");
}

}  // namespace
