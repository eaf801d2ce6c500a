#include "shell/process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <functional>

namespace shell::process {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

Spec bash(std::string script) {
  Spec spec;
  spec.program = "/bin/bash";
  spec.args = {"-c", std::move(script)};
  spec.out = spec.err = Stream::pipe();
  return spec;
}

Ran ran(Spec spec, RunOptions options = {}) {
  auto result = run(std::move(spec), options);
  EXPECT_TRUE(result) << result.error();
  return result ? *result : Ran{};
}

// True while `pid` runs; a zombie counts as ended.
bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Whether `pid` ends within ten seconds: a group's members get a signal a
// moment after kill(2) returns.
bool ends_soon(pid_t pid) {
  auto deadline = Clock::now() + 10s;
  while (alive(pid)) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "process-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

TEST(Process, AnswersHowTheProgramEnded) {
  struct Case {
    const char* script;
    std::optional<int> code;
    int signal;
  } cases[] = {
      {"exit 0", 0, 0},
      {"exit 3", 3, 0},
      {"exit 255", 255, 0},
      {"kill -TERM $$", std::nullopt, SIGTERM},
      {"kill -KILL $$", std::nullopt, SIGKILL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Ran r = ran(bash(c.script));
    ASSERT_TRUE(r.exit);
    EXPECT_EQ(r.exit->code, c.code);
    EXPECT_EQ(r.exit->signal, c.signal);
  }
}

TEST(Process, DrainsBothOutputsAndWritesTheInputWhileTheProgramRuns) {
  // Far more than a pipe holds, on both outputs at once, and an input that
  // comes back out: a runner that waited, wrote or read in turn would hang.
  std::string input(3 << 20, 'i');
  RunOptions options;
  options.input = input;
  Ran r = ran(bash("head -c 2000000 /dev/zero | tr '\\0' e >&2 & cat; wait"), options);
  ASSERT_TRUE(r.exit);
  EXPECT_EQ(r.exit->code, 0);
  EXPECT_TRUE(r.input_written);
  EXPECT_EQ(r.out, input);
  EXPECT_EQ(r.err, std::string(2000000, 'e'));

  // What is beyond `keep` is read and dropped.
  options.keep = 1000;
  r = ran(bash("cat; head -c 100000 /dev/zero >&2"), options);
  EXPECT_EQ(r.out, input.substr(0, 1000));
  EXPECT_EQ(r.err.size(), 1000u);

  // Without an input the program reads the null device; an output that is
  // not piped is the null device too.
  Spec quiet = bash("cat; echo gone >&2");
  quiet.err = Stream::null();
  r = ran(quiet);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

TEST(Process, TheTimeLimitEndsTheWholeGroup) {
  // The grandchild leaves a mark if it lives to the end of its sleep, as it
  // would if the run waited for it to let go of the outputs.
  TempDir dir;
  const fs::path mark = dir.path / "ran-to-its-end";
  RunOptions options;
  options.limit = 1s;
  Ran r = ran(bash("(sleep 30; touch '" + mark.string() + "') & echo $!; echo started >&2; wait"),
              options);
  EXPECT_FALSE(r.exit);
  EXPECT_EQ(r.err, "started\n");
  ASSERT_FALSE(r.out.empty());
  pid_t grandchild = std::stoi(r.out);
  EXPECT_TRUE(ends_soon(grandchild));
  EXPECT_FALSE(fs::exists(mark)) << "the grandchild outlived the limit";

  // An input the program never takes ends it at the limit too.
  options.input = std::string(8 << 20, 'x');
  r = ran(bash("sleep 30"), options);
  EXPECT_FALSE(r.exit);
  EXPECT_FALSE(r.input_written);

  // A program that closes its input: the write fails, nothing raises
  // SIGPIPE here, and the program is ended. The limit lies past the sleep,
  // so only that failed write can end it.
  options.limit = 600s;
  r = ran(bash("exec 0<&-; sleep 30"), options);
  EXPECT_FALSE(r.exit) << "the program was left to end by itself";
  EXPECT_FALSE(r.input_written);
}

TEST(Process, SignalsAndKillsAfterTheEndAreHarmless) {
  auto started = spawn(bash("exit 7"));
  ASSERT_TRUE(started) << started.error();
  auto child = started->child;
  EXPECT_EQ(child->wait().code, 7);
  EXPECT_TRUE(child->ended());
  EXPECT_EQ(child->signal(SIGTERM), ESRCH);
  EXPECT_EQ(child->signal_group(SIGKILL), ESRCH);
  EXPECT_EQ(child->kill().code, 7) << "the exit stays as it was";
  EXPECT_EQ(child->end(SIGTERM, 10ms).code, 7);

  // A child dropped while it runs is killed with its group and reaped.
  started = spawn(bash("sleep 30 & echo $!; wait"));
  ASSERT_TRUE(started) << started.error();
  pid_t leader = started->child->pid();
  char buf[32] = {};
  ASSERT_GT(::read(started->out.get(), buf, sizeof buf - 1), 0);
  pid_t grandchild = std::atoi(buf);
  started->child.reset();
  EXPECT_FALSE(alive(leader));
  EXPECT_TRUE(ends_soon(grandchild));
}

TEST(Process, TheChildGetsNothingOfOursButItsStreams) {
  // A descriptor left open across exec here, a signal ignored and one
  // blocked: the child sees none of them.
  int leaked = ::fcntl(STDERR_FILENO, F_DUPFD, 100);
  ASSERT_GE(leaked, 100);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &old_action);
  sigset_t blocked, old_mask;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  ::pthread_sigmask(SIG_BLOCK, &blocked, &old_mask);

  Spec spec =
      bash("ls /proc/self/fd | sort -n | tr '\\n' ' '; grep -E '^Sig(Ign|Blk)' /proc/self/status");
  spec.env = std::vector<std::string>{"PATH=/usr/bin:/bin", "ONLY=this"};
  Ran r = ran(spec);
  Spec given = bash("echo \"$ONLY\" \"${HOME-unset}\"");
  given.env = std::vector<std::string>{"ONLY=this"};
  Ran only = ran(given);

  ::pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
  ::sigaction(SIGUSR1, &old_action, nullptr);
  ::close(leaked);

  // ls lists its own descriptor of the folder besides the three streams.
  EXPECT_EQ(r.out.substr(0, r.out.find("Sig")), "0 1 2 3 ");
  // The masks as the kernel shows them; only the two signals set here are
  // looked at, since what the environment that started the tests ignores
  // (glibc's own signals, which no program can reset) passes on to any child.
  auto mask = [&](const char* name) {
    size_t at = r.out.find(name);
    EXPECT_NE(at, std::string::npos) << r.out;
    return at == std::string::npos
               ? ~0ull
               : std::stoull(r.out.substr(at + std::string_view(name).size()), nullptr, 16);
  };
  EXPECT_EQ(mask("SigBlk:\t") & (1ull << (SIGUSR2 - 1)), 0u) << r.out;
  EXPECT_EQ(mask("SigIgn:\t") & (1ull << (SIGUSR1 - 1)), 0u) << r.out;
  EXPECT_EQ(only.out, "this unset\n");
}

TEST(Process, StartingAChildLeavesThisProgramAsItWas) {
  // The child's set-up runs in this program's memory until its exec: what it
  // changes (its folder, its signal handlers, its descriptors' close-on-exec
  // marks) must be its own copies, and children started on many threads at
  // once must each get their own set-up.
  TempDir dir;
  fs::path here = fs::current_path();
  int kept = ::fcntl(STDERR_FILENO, F_DUPFD, 100);
  ASSERT_GE(kept, 100);
  struct sigaction ignore {
  }, old_action{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGUSR1, &ignore, &old_action);
  sigset_t before;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &before);

  Spec spec = bash("pwd");
  spec.dirs = {dir.path.string()};
  EXPECT_EQ(ran(spec).out, dir.path.string() + "\n");

  EXPECT_EQ(fs::current_path(), here);
  EXPECT_EQ(::fcntl(kept, F_GETFD) & FD_CLOEXEC, 0);
  struct sigaction now {};
  ::sigaction(SIGUSR1, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  sigset_t after;
  ::pthread_sigmask(SIG_SETMASK, nullptr, &after);
  for (int s = 1; s < NSIG; ++s) EXPECT_EQ(sigismember(&before, s), sigismember(&after, s)) << s;
  ::sigaction(SIGUSR1, &old_action, nullptr);
  ::close(kept);

  std::vector<std::string> outs(8);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < outs.size(); ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        auto r = run(bash("echo " + std::to_string(t) + "." + std::to_string(i)), {});
        outs[t] += r ? r->out : "failed: " + r.error() + "\n";
      }
    });
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < outs.size(); ++t) {
    std::string want;
    for (int i = 0; i < 10; ++i) want += std::to_string(t) + "." + std::to_string(i) + "\n";
    EXPECT_EQ(outs[t], want);
  }
}

TEST(Process, StartsInItsFolderOrFailsClearly) {
  TempDir dir;
  Spec here = bash("pwd");
  here.dirs = {(dir.path / "missing").string(), dir.path.string()};
  EXPECT_EQ(ran(here).out, dir.path.string() + "\n");

  struct Case {
    const char* name;
    std::string program;
    std::string dir;
    std::string error;
  } cases[] = {
      {"no such file", "/nonexistent/program", "", "No such file or directory"},
      {"not on the PATH", "no-such-program-here", "", "not found on the PATH"},
      {"no program", "", "", "no program"},
      {"not executable", "/etc/passwd", "", "Permission denied"},
      {"no folder", "/bin/true", (dir.path / "missing").string(), "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Spec spec;
    spec.program = c.program;
    if (!c.dir.empty()) spec.dirs = {c.dir};
    auto started = spawn(spec);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), c.error);
    auto result = run(spec, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }

  // A NUL would cut a text short where the child reads it: nothing starts.
  const std::string nul("x\0y", 3);
  const std::function<void(Spec&)> with_nul[] = {
      [&](Spec& s) { s.program = "/bin/true" + nul; },
      [&](Spec& s) {
        s.args = {"a", nul};
      },
      [&](Spec& s) { s.dirs = {dir.path.string() + nul}; },
      [&](Spec& s) { s.env = std::vector<std::string>{"A=" + nul}; },
  };
  for (const auto& make : with_nul) {
    Spec spec = bash("touch ran");
    spec.dirs = {dir.path.string()};
    make(spec);
    auto started = spawn(spec);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error(), kNulText);
  }
  EXPECT_FALSE(fs::exists(dir.path / "ran"));

  // Where the folder may be missing, the child stays in this one.
  Spec anywhere = bash("pwd");
  anywhere.dirs = {(dir.path / "missing").string()};
  anywhere.any_dir = true;
  EXPECT_EQ(ran(anywhere).out, fs::current_path().string() + "\n");
}

TEST(Process, ALaunchedProgramIsNobodysChildHere) {
  TempDir dir;
  fs::path note = dir.path / "note";
  Spec spec;
  spec.program = "/bin/bash";
  // The session id is the sixth field of /proc/<pid>/stat.
  spec.args = {"-c", "read -a f < /proc/$$/stat; echo $PPID $$ ${f[5]} > " + note.string() +
                         ".tmp; mv " + note.string() + ".tmp " + note.string()};
  ASSERT_TRUE(launch(spec));
  auto deadline = Clock::now() + 10s;
  while (!fs::exists(note) && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
  std::ifstream in(note);
  pid_t parent = 0, self = 0, session = 0;
  ASSERT_TRUE(in >> parent >> self >> session);
  EXPECT_NE(parent, ::getpid());
  EXPECT_EQ(session, self) << "it leads a session of its own";

  spec.program = "/nonexistent/program";
  auto missing = launch(spec);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
}

}  // namespace
}  // namespace shell::process
