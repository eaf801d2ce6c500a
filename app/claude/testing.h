// Test fixtures shared by the Claude module's tests: temporary folders, the
// fake `claude` program on a bin folder of its own, the controlled login
// shell, and a channel sink that collects what a run sends.
//
// Uses: locate_test.cc, status_test.cc, run_test.cc.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/command.h"
#include "tests/native/testing.h"

namespace studio::claude::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;

using testing_support::alive;
using testing_support::login_shell_script;
using testing_support::source_dir;

inline fs::path fake_claude() { return source_dir() / "tests/peers/fake-claude/claude"; }

// A folder that is removed with everything in it at the end of the test.
// Readable by everyone, so that a child dropped to another user can use it.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "claude-test-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
    ::chmod(path.c_str(), 0755);
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path operator/(const fs::path& p) const { return path / p; }
  fs::path path;
};

inline void write_file(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

inline std::vector<json> read_json_lines(const fs::path& file) {
  std::vector<json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(json::parse(line));
  return lines;
}

// A bin folder holding `claude` (a link to the fake) and its configuration;
// the fake logs every start to `log`.
struct FakeBin {
  explicit FakeBin(const TempDir& dir, json config = json::object()) : bin(dir / "bin") {
    fs::create_directories(bin);
    fs::create_symlink(fake_claude(), bin / "claude");
    log = dir / "claude-log.jsonl";
    configure(std::move(config));
  }
  void configure(json config) {
    config["log"] = log.string();
    write_file(bin / "fake-claude.json", config.dump());
  }
  std::vector<json> starts() const {
    return fs::exists(log) ? read_json_lines(log) : std::vector<json>{};
  }
  std::string claude() const { return (bin / "claude").string(); }
  fs::path bin, log;
};

// Collects a channel's messages and lets a test wait for them.
class Collector : public shell::ChannelSink {
 public:
  void deliver(uint64_t, json message) override {
    {
      std::lock_guard lock(m_);
      if (message.is_string() &&
          message.get_ref<const std::string&>().ends_with("\"type\":\"app.exit\"}"))
        exited_ = true;
      messages_.push_back(std::move(message));
    }
    cv_.notify_all();
  }
  // Waits until `done` holds for the messages so far, or `limit` passes.
  bool wait(const std::function<bool(const std::vector<json>&)>& done,
            std::chrono::seconds limit = std::chrono::seconds(60)) {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, limit, [&] { return done(messages_); });
  }
  // Waits for the run's "app.exit" line and answers the messages as text;
  // the "app.stderr" lines (which may still follow the exit) only when asked.
  std::vector<std::string> until_exit(bool with_stderr = false) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(60), [&] { return exited_; });
    std::vector<std::string> lines;
    for (const auto& m : messages_) {
      const std::string& line = m.get_ref<const std::string&>();
      if (with_stderr || !line.ends_with("\"type\":\"app.stderr\"}")) lines.push_back(line);
    }
    return lines;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<json> messages_;
  bool exited_ = false;
};

}  // namespace studio::claude::testing
