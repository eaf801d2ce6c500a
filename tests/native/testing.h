// Small helpers for the native tests that start outside programs: a
// temporary folder, a variable set for one test, files, whether a process
// still runs, the controlled login shell, git runs for fixtures, and the
// answer of an asynchronous command.
//
// Uses: the tests of shell/ (the runner, the tool lookup), app/history,
// app/deploy, app/workspace, app/terminal, app/claude and app/main.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "shell/command.h"
#include "shell/runner.h"
#include "shell/runtime.h"
#include "shell/text.h"

namespace testing_support {

namespace fs = std::filesystem;

using AsyncCommand = void (*)(const shell::Args&, const shell::CallContext&, shell::Runtime&,
                              shell::Answer);

// Runs an asynchronous command on a runtime of its own (one worker) and
// answers what it answered.
inline shell::Result answer_of(AsyncCommand command, const shell::Args& args) {
  shell::Runtime runtime(1, 1);
  std::promise<shell::Result> result;
  runtime.spawn([&] {
    command(args, {}, runtime, [&](shell::Result r) { result.set_value(std::move(r)); });
  });
  return result.get_future().get();
}

// A fresh folder under /tmp, removed with everything in it at the end.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "studio-test-XXXXXX").string();
    path = fs::path(::mkdtemp(pattern.data()));
    path = fs::canonical(path);
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path, ignored);
  }
  std::string str() const { return path.string(); }
};

// Sets (or removes, with none) one environment variable until the end of
// the scope.
struct ScopedEnv {
  std::string name;
  std::optional<std::string> old;
  ScopedEnv(std::string n, std::optional<std::string> value) : name(std::move(n)) {
    if (const char* v = ::getenv(name.c_str())) old = v;
    if (value)
      ::setenv(name.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
  ~ScopedEnv() {
    if (old)
      ::setenv(name.c_str(), old->c_str(), 1);
    else
      ::unsetenv(name.c_str());
  }
};

inline void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& path) {
  return shell::read_file(path.string()).value_or("");
}

inline void write_script(const fs::path& path, const std::string& text) {
  write_file(path, text);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// True while `pid` runs (a zombie counts as ended).
inline bool alive(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!std::getline(stat, text)) return false;
  size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

inline fs::path source_dir() { return TARNWICK_SOURCE_DIR; }

// A stand-in login shell that prints the PATH its variables give it.
inline fs::path login_shell_script() {
  return source_dir() / "tests/peers/login-shell/login-shell";
}

// Runs `/usr/bin/git` with `args` in `dir` for a fixture; answers its
// standard output, trimmed of the final line feed.
inline std::string git_in(const fs::path& dir, std::vector<std::string> args) {
  shell::Spawn spawn;
  spawn.program = "/usr/bin/git";
  spawn.args = std::move(args);
  spawn.dir = dir.string();
  spawn.set = {{"GIT_CONFIG_NOSYSTEM", "1"}, {"LC_ALL", "C"}};
  shell::Run run = shell::run_program(spawn);
  std::string out = run.out;
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

}  // namespace testing_support
