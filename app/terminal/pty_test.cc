/*
 * Runs real shells in pseudo-terminals and checks what comes back on their channels, with `/proc`
 * as the witness where processes or descriptors matter. `PtyTest` gives each pane a temporary home
 * and a fixed prompt, while `Collector` plays the page: it gathers bytes per channel, acknowledges
 * them and notes format faults, and its waits let a test go on as soon as the awaited text is
 * there. Many commands build their marker words from `%s` parts, so that the echo of the typed
 * line can't pass for the output. TearDown closes what is open and requires an end without faults
 * on each registered channel.
 */
#include "app/terminal/pty.h"

#include "app/terminal/master.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/terminal/master.h"
#include "shell/text.h"
#include "tests/native/testing.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects each channel's output as bytes and notes every message that
// breaks the channel's format: Base64 chunks of 1 to 8192 bytes, then the
// end once and last. Like the page, it acknowledges what it receives on the
// channels it is told to (`acknowledge_for`).
class Collector : public shell::ChannelSink {
 public:
  // From now on, acknowledges the channel's output to `pane`, what came
  // before too.
  void acknowledge_for(uint64_t channel, uint32_t pane) {
    // The lock order is this mutex, then the pane table's, then the pane's own. It holds because
    // the reader thread sends its messages with neither of the other two locked.
    std::lock_guard lock(mutex_);
    Stream& s = streams_[channel];
    s.pane = pane;
    // Done under the same lock that sets `pane`, so each chunk is counted either here or in
    // `deliver`. The answer is dropped: a short-lived pane may have left the table by now, which
    // is no error for the test.
    pty::acknowledge_pane(pane, s.bytes.size());
  }

  // Notes faults instead of failing on the spot; TearDown compares the list with an empty one. A
  // message after the end is still handled like any other, so its content can add a second fault.
  void deliver(uint64_t channel, shell::json message) override {
    std::lock_guard lock(mutex_);
    Stream& s = streams_[channel];
    if (s.ended) s.faults.push_back("a message after the end");
    if (!message.is_string()) {
      s.faults.push_back("a message that is not text");
    } else if (message.get_ref<const std::string&>() == pty::kExitMessage) {
      s.ended = true;
    } else {
      auto bytes = shell::base64_decode(message.get_ref<const std::string&>());
      if (!bytes) {
        s.faults.push_back("a chunk that is not Base64");
      } else if (bytes->empty() || bytes->size() > pty::kChunkBytes) {
        s.faults.push_back("a chunk of " + std::to_string(bytes->size()) + " bytes");
      } else {
        s.bytes += *bytes;
        // Without this a pane would stop after about 1 MiB of output. Only chunks of a valid size
        // are stored and acknowledged.
        if (s.pane) pty::acknowledge_pane(*s.pane, bytes->size());
      }
    }
    // All channels share one condition variable, so every waiter has to wake and test its own
    // channel.
    changed_.notify_all();
  }

  // Waits until the output holds `needle` at or after `from`; answers the
  // offset just past it, or none when the time is up or the pane ended
  // without it.
  std::optional<size_t> wait_for(uint64_t channel, std::string_view needle, size_t from = 0,
                                 std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    std::optional<size_t> found;
    // The predicate searches everything from `from` again each time, so a needle split over two
    // chunks is still found. The end of the pane also stops the wait, which makes a shell that
    // died early fail the test at once instead of after the whole limit.
    changed_.wait_for(lock, limit, [&] {
      const Stream& s = streams_[channel];
      size_t at = s.bytes.find(needle, from);
      // The offset past the match serves as `from` for the next search: "PID:" found at 10 gives
      // 14.
      if (at != std::string::npos) found = at + needle.size();
      return found.has_value() || s.ended;
    });
    return found;
  }

  // Waits until the channel has brought at least `size` bytes; answers
  // how many it has.
  size_t wait_size(uint64_t channel, size_t size, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    // The end of the pane does not stop this wait, so asking for more than a pane will ever send
    // costs the full limit.
    changed_.wait_for(lock, limit, [&] { return streams_[channel].bytes.size() >= size; });
    return streams_[channel].bytes.size();
  }

  bool wait_end(uint64_t channel, std::chrono::seconds limit = 30s) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return streams_[channel].ended; });
  }

  std::string bytes(uint64_t channel) {
    // Answers a copy, since further chunks may arrive as soon as the lock is gone.
    std::lock_guard lock(mutex_);
    return streams_[channel].bytes;
  }
  std::vector<std::string> faults(uint64_t channel) {
    std::lock_guard lock(mutex_);
    return streams_[channel].faults;
  }
  bool ended(uint64_t channel) {
    std::lock_guard lock(mutex_);
    return streams_[channel].ended;
  }

 private:
  // What one channel has brought so far. `operator[]` makes an empty one on first use, so a test
  // may wait on a channel before its first message.
  struct Stream {
    std::string bytes;
    std::optional<uint32_t> pane;  // acknowledged to
    bool ended = false;
    std::vector<std::string> faults;
  };
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, Stream> streams_;
};

struct ProcessStat {
  char state = '?';
  pid_t parent = 0;
  pid_t session = 0;
};

// Reads one process's state, parent and session. None is an ordinary answer: a process can end
// between being listed and being read.
std::optional<ProcessStat> stat_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  // The command name stands in parentheses and may itself hold spaces or a ")", so the fields are
  // counted from the last one. In "42 (a) b) S 1 42 42" the scan starts at " S 1 42 42".
  size_t close = line.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  ProcessStat st;
  int pgrp = 0;
  // The process group is read only to get past it to the session. Fewer than four fields make the
  // entry unusable.
  if (std::sscanf(line.c_str() + close + 1, " %c %d %d %d", &st.state, &st.parent, &pgrp,
                  &st.session) != 4) {
    return std::nullopt;
  }
  return st;
}

// Processes that match `keep`, zombies left out unless `zombies`.
std::vector<pid_t> processes(const std::function<bool(const ProcessStat&)>& keep,
                             bool zombies = false) {
  std::vector<pid_t> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only the directories named by digits alone are processes; `/proc` holds other entries too,
    // on which `stoi` would throw or misread.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    auto st = stat_of(pid);
    // A zombie has ended and merely waits to be reaped, so it counts as gone unless the caller is
    // looking for missing reaps.
    if (st && (zombies || st->state != 'Z') && keep(*st)) out.push_back(pid);
  }
  return out;
}

// The tests pass the shell's process id as the session, and so count on each shell leading a
// session of its own.
std::vector<pid_t> live_in_session(pid_t session) {
  return processes([session](const ProcessStat& st) { return st.session == session; });
}

// How many processes of the session run `command`.
size_t running(pid_t session, const std::string& command) {
  size_t n = 0;
  for (pid_t pid : live_in_session(session)) {
    // The kernel cuts the name in `comm` to 15 characters, so `command` must be no longer than
    // that. A process that has ended since the listing is simply not counted.
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string comm;
    if (std::getline(in, comm) && comm == command) ++n;
  }
  return n;
}

// Polls `done` until it holds or the time is up.
bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The condition is tested before the clock, so one that already holds costs no sleep and passes
  // even with no time left.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

std::string sha256_hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    // The high half of the byte comes first, in lower case, as `sha256sum` prints it: 0xAB gives
    // "ab".
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 15]);
  }
  return out;
}

// Panes of real bash in a temporary HOME whose profile sets the prompt.
class PtyTest : public ::testing::Test {
 protected:
  static constexpr const char* kPrompt = "P> ";

  void SetUp() override {
    // A writable array is needed because `mkdtemp` puts the real name in place of the X's.
    char pattern[] = "/tmp/pty-test-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // The panes run their shell with `-l`, and a login bash reads this file. The known prompt
    // tells a test when the shell is ready for input.
    std::ofstream(home_ / ".bash_profile") << "PS1='" << kPrompt << "'\n";
    // Replaces the environment as a whole, so the results do not depend on the variables the tests
    // were started with.
    options_.environment = {"HOME=" + home_.string(), "SHELL=/bin/bash",
                            "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
  }

  // The order matters: the panes are closed first, then each end is awaited, and only then is the
  // folder removed that the shells live in. The end message comes after the shell is reaped, so no
  // pane's shell is left running into the next test.
  void TearDown() override {
    pty::close_all();
    for (uint64_t channel : channels_) {
      EXPECT_TRUE(sink_->wait_end(channel)) << "channel " << channel << " never ended";
      EXPECT_EQ(sink_->faults(channel), std::vector<std::string>{}) << "channel " << channel;
    }
    EXPECT_EQ(pty::pane_count(), 0u);
    fs::remove_all(home_);
  }

  // The test picks the channel number before the open, while the id comes from the open; the two
  // need not be equal.
  struct Opened {
    uint32_t id = 0;
    uint64_t channel = 0;
  };

  // Opens a pane in HOME.
  std::expected<Opened, std::string> open(std::optional<std::string> run, uint16_t cols = 80,
                                          uint16_t rows = 24) {
    return open_with(options_, std::move(run), home_.string(), cols, rows);
  }

  std::expected<Opened, std::string> open_with(const pty::Options& options,
                                               std::optional<std::string> run,
                                               std::optional<std::string> cwd, uint16_t cols = 80,
                                               uint16_t rows = 24) {
    uint64_t channel = ++last_channel_;
    auto id = pty::open_pane(pty::OpenRequest{std::move(cwd), cols, rows, std::move(run),
                                              shell::Channel(sink_, channel)},
                             options);
    if (!id) return std::unexpected(id.error());
    // Registered only once the open has succeeded. A failed open may have no reader thread, and
    // TearDown would then wait for an end that never comes.
    channels_.push_back(channel);
    // The shell may have written before the id was known; `acknowledge_for` makes up for those
    // bytes.
    if (acknowledge_) sink_->acknowledge_for(channel, *id);
    return Opened{*id, channel};
  }

  // The shell's process id, from a line "PID:<n>" in its output.
  pid_t shell_pid(uint64_t channel) {
    // The commands print this line with `printf 'PI%s:%s\n' D $$`, so "PID:" occurs in the output
    // but not in the echo of the command. A failure gives 0, which the callers refuse with
    // ASSERT_GT.
    auto start = sink_->wait_for(channel, "PID:");
    if (!start) return 0;
    auto end = sink_->wait_for(channel, "\r\n", *start);
    if (!end) return 0;
    // `end` lies past the line break, hence the 2. For "PID:1234\r\n" at offset 0, `start` is 4
    // and `end` is 10, which leaves 4 digits.
    return std::stoi(sink_->bytes(channel).substr(*start, *end - 2 - *start));
  }

  fs::path home_;
  pty::Options options_;
  bool acknowledge_ = true;  // the sink acknowledges each pane's output
  std::shared_ptr<Collector> sink_ = std::make_shared<Collector>();
  std::vector<uint64_t> channels_;
  uint64_t last_channel_ = 0;
};

TEST_F(PtyTest, OutputArrivesInOrderAndTheEndFollowsTheExit) {
  auto pane = open("for i in $(seq 1 3000); do echo L$i; done; exit 3");
  ASSERT_TRUE(pane) << pane.error();
  ASSERT_TRUE(sink_->wait_end(pane->channel));

  std::string expected;
  // The terminal sends each newline of the program on as "\r\n". The whole text is looked for as
  // one piece, so a lost, doubled or swapped line breaks the match, while the prompt and echo
  // around it do not matter.
  for (int i = 1; i <= 3000; ++i) expected += "L" + std::to_string(i) + "\r\n";
  EXPECT_NE(sink_->bytes(pane->channel).find(expected), std::string::npos);

  // The pane left the table before the end was sent.
  EXPECT_EQ(pty::write_pane(pane->id, "echo\r"), std::unexpected("the terminal is closed"));
  EXPECT_EQ(pty::resize_pane(pane->id, 80, 24), std::unexpected("the terminal is closed"));
  pty::close_pane(pane->id);  // ignored
}

TEST_F(PtyTest, RefusalsForUnknownPanes) {
  // Ids start at 1, so 0 names no pane; the others lie far above what this run hands out, the last
  // being the largest that fits.
  for (uint32_t id : {0u, 77777u, 4294967295u}) {
    EXPECT_EQ(pty::write_pane(id, "x"), std::unexpected("the terminal is closed")) << id;
    EXPECT_EQ(pty::resize_pane(id, 10, 10), std::unexpected("the terminal is closed")) << id;
    pty::close_pane(id);
  }
  pty::close_all();  // no panes: nothing happens
}

TEST_F(PtyTest, TypedInputReachesTheProgram) {
  auto pane = open(std::nullopt);
  ASSERT_TRUE(pane) << pane.error();
  ASSERT_TRUE(sink_->wait_for(pane->channel, kPrompt));
  ASSERT_TRUE(pty::write_pane(pane->id,
                              "printf 'RE%s\\n' ADY; read -r line; "
                              "printf '<%s>\\n' \"$line\"\r"));
  // The echo of the typed line holds 'RE%s' and not READY, so this match proves that the command
  // itself is running and that `read` comes next.
  ASSERT_TRUE(sink_->wait_for(pane->channel, "READY\r\n"));
  // Holds characters of two and three bytes, which must come through unbroken. The terminal turns
  // the typed "\r" into the newline that ends `read`.
  ASSERT_TRUE(pty::write_pane(pane->id, "h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93\r"));
  EXPECT_TRUE(sink_->wait_for(pane->channel, "<h\xC3\xA9llo w\xC3\xB6rld \xE2\x9C\x93>\r\n"));
}

TEST_F(PtyTest, SizeFollowsTheOpenAndEachResize) {
  // Below 3 a side is raised to 2; from 3 it stays.
  auto tiny = open("stty size | sed 's/^/S:/'", 1, 0);
  ASSERT_TRUE(tiny) << tiny.error();
  EXPECT_TRUE(sink_->wait_for(tiny->channel, "S:2 2\r\n"));

  auto pane = open(std::nullopt, 80, 24);
  ASSERT_TRUE(pane) << pane.error();
  ASSERT_TRUE(pty::write_pane(pane->id, "stty size | sed 's/^/S:/'\r"));
  auto at = sink_->wait_for(pane->channel, "S:24 80\r\n");
  ASSERT_TRUE(at);
  // `stty size` prints rows before columns, so 100 by 40 reads "40 100". The 0, 1 and 2 all give
  // 2, the 3 stays 3, and 65535 shows that there is no upper limit below the type's own.
  struct Case {
    uint16_t cols, rows;
    const char* expected;
  } cases[] = {{100, 40, "S:40 100\r\n"},
               {0, 1, "S:2 2\r\n"},
               {3, 3, "S:3 3\r\n"},
               {2, 65535, "S:65535 2\r\n"},
               {120, 30, "S:30 120\r\n"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(pty::resize_pane(pane->id, c.cols, c.rows));
    ASSERT_TRUE(pty::write_pane(pane->id, "stty size | sed 's/^/S:/'\r"));
    // Searching from the end of the last answer keeps an earlier size line from passing for this
    // one. The echo can't match either, as its "S:" is followed by a slash.
    at = sink_->wait_for(pane->channel, c.expected, *at);
    ASSERT_TRUE(at) << c.cols << "x" << c.rows;
  }
}

TEST_F(PtyTest, CloseEndsTheShellAndItsChildren) {
  auto pane = open("printf 'PI%s:%s\\n' D $$; sleep 300 & sleep 301");
  ASSERT_TRUE(pane) << pane.error();
  pid_t shell = shell_pid(pane->channel);
  ASSERT_GT(shell, 0);
  // One sleep runs in the background and one in the foreground. Both must be there before the
  // close, or the test could pass without any child to end.
  ASSERT_TRUE(eventually([&] { return running(shell, "sleep") == 2; }));

  pty::close_pane(pane->id);
  EXPECT_EQ(pty::write_pane(pane->id, "x"), std::unexpected("the terminal is closed"));
  ASSERT_TRUE(sink_->wait_end(pane->channel));
  // The end message waits for the shell alone, so its children may take a moment longer to go.
  EXPECT_TRUE(eventually([&] { return live_in_session(shell).empty(); }))
      << live_in_session(shell).size() << " processes left";
  pty::close_pane(pane->id);  // already closed: ignored
}

TEST_F(PtyTest, CloseEndsAShellThatIgnoresTheHangUpSignal) {
  // As a shell does that gets the signal while it reads its start-up files:
  // the terminal itself is then hung up, and the shell reads its end.
  auto pane = open("trap '' HUP; printf 'PI%s:%s\\n' D $$");
  ASSERT_TRUE(pane) << pane.error();
  pid_t shell = shell_pid(pane->channel);
  ASSERT_GT(shell, 0);
  // Starts at the PID line because the prompt in front of the typed command would match as well.
  // The shell then sits idle with the trap set.
  ASSERT_TRUE(sink_->wait_for(pane->channel, kPrompt, sink_->bytes(pane->channel).find("PID:")));
  pty::close_pane(pane->id);
  // As the signal is ignored, this end comes only after the two seconds of grace, when the reader
  // thread closes the master. The default limit of 30 seconds leaves ample room for that.
  EXPECT_TRUE(sink_->wait_end(pane->channel));
  // No polling is needed here: the shell has no children, and it was reaped before the end was
  // sent.
  EXPECT_TRUE(live_in_session(shell).empty());
}

TEST_F(PtyTest, CloseAllEndsEveryPane) {
  std::vector<Opened> panes;
  std::vector<pid_t> shells;
  for (int i = 0; i < 3; ++i) {
    auto pane = open("printf 'PI%s:%s\\n' D $$; sleep 300");
    ASSERT_TRUE(pane) << pane.error();
    panes.push_back(*pane);
    shells.push_back(shell_pid(pane->channel));
    ASSERT_GT(shells.back(), 0);
    // Each pane must be busy with its own child before the next one opens, so that the close meets
    // three shells at work.
    ASSERT_TRUE(eventually([&] { return running(shells.back(), "sleep") == 1; }));
  }
  EXPECT_EQ(pty::pane_count(), 3u);
  pty::close_all();
  // Already zero while the shells are still ending, because `close_all` empties the table before
  // it sends any signal.
  EXPECT_EQ(pty::pane_count(), 0u);
  for (size_t i = 0; i < panes.size(); ++i) {
    EXPECT_TRUE(sink_->wait_end(panes[i].channel));
    EXPECT_EQ(pty::write_pane(panes[i].id, "x"), std::unexpected("the terminal is closed"));
    EXPECT_TRUE(eventually([&] { return live_in_session(shells[i]).empty(); }));
  }
}

TEST_F(PtyTest, AtMostEightPanesAndIdsAreNeverReused) {
  std::vector<Opened> panes;
  for (size_t i = 0; i < pty::kMaxPanes; ++i) {
    auto pane = open(std::nullopt);
    ASSERT_TRUE(pane) << pane.error();
    if (!panes.empty()) {
      // The counter is shared by all tests in the process, so the ids are compared with each other
      // and not with fixed numbers.
      EXPECT_GT(pane->id, panes.back().id);
    }
    panes.push_back(*pane);
  }
  EXPECT_EQ(open(std::nullopt), std::unexpected("too many terminals open"));
  EXPECT_EQ(pty::pane_count(), pty::kMaxPanes);

  ASSERT_TRUE(pty::write_pane(panes.front().id, "exit\r"));
  // The pane leaves the table before its end is sent, so a place is certainly free after this
  // wait; opening right after the "exit" could still be refused.
  ASSERT_TRUE(sink_->wait_end(panes.front().channel));
  auto next = open(std::nullopt);
  ASSERT_TRUE(next) << next.error();
  EXPECT_GT(next->id, panes.back().id);
}

TEST_F(PtyTest, FloodArrivesWholeAndInOrder) {
  // These 50 MiB arrive as 75 MiB, since every two bytes become three. That is 75 times the
  // acknowledgement window, so the flood gets through only if stopping and resuming works again
  // and again.
  auto pane = open("yes | head -c 50M; exit");
  ASSERT_TRUE(pane) << pane.error();
  ASSERT_TRUE(sink_->wait_end(pane->channel, 300s));

  // 50 MiB of "y\n", each newline sent on as "\r\n" by the terminal.
  const std::string out = sink_->bytes(pane->channel);
  const size_t lines = 50u * 1024 * 1024 / 2;
  size_t first = out.find("y\r\n");
  ASSERT_NE(first, std::string::npos);
  size_t i = first;
  size_t seen = 0;
  // Walks the lines without a gap, so a single lost or swapped byte ends the count early. The
  // search after the loop then makes sure that nothing of the flood follows the break.
  while (i + 3 <= out.size() && out.compare(i, 3, "y\r\n") == 0) {
    i += 3;
    ++seen;
  }
  EXPECT_EQ(seen, lines);
  EXPECT_EQ(out.find("y\r\n", i), std::string::npos) << "more lines after the run";
}

TEST_F(PtyTest, ReadsWaitForThePageToAcknowledgeTheOutput) {
  acknowledge_ = false;
  constexpr size_t kFlood = 4 * pty::kAckWindow;
  // `stty -opost` turns off the terminal's output translation, so the flood of 4 MiB of zero bytes
  // arrives as it was written.
  auto pane =
      open("stty -opost; head -c " + std::to_string(kFlood) + " /dev/zero; echo; echo T-END");
  ASSERT_TRUE(pane) << pane.error();

  // Nothing acknowledged: the reads stop within a chunk past the window.
  size_t got = sink_->wait_size(pane->channel, pty::kAckWindow);
  ASSERT_GE(got, pty::kAckWindow);
  // A reader that keeps still gives no sign of it: it is watched for a short
  // while, within which one that read on would pass the bound.
  auto until = std::chrono::steady_clock::now() + 300ms;
  while (std::chrono::steady_clock::now() < until) {
    // A read is allowed while fewer than 1048576 bytes are unacknowledged and brings at most 8192.
    // The most that can arrive is therefore 1048575 + 8192 = 1056767, one below this bound.
    ASSERT_LT(sink_->bytes(pane->channel).size(), pty::kAckWindow + pty::kChunkBytes);
    std::this_thread::sleep_for(10ms);
  }
  // Typing still reaches the shell meanwhile: it waits for the flood's end.
  ASSERT_TRUE(pty::write_pane(pane->id, "echo TY$((6*7))PED\r"));

  // Half of it acknowledged: the reads go on for about as much.
  got = sink_->bytes(pane->channel).size();
  // The reads go on until a full window is open again, so the total reaches at least the window
  // plus `got / 2`. With `got` at 1050000 that is 1573576, and the test asks for 1566808; the
  // chunk taken off covers how far `got` may lie past the window.
  ASSERT_TRUE(pty::acknowledge_pane(pane->id, got / 2));
  EXPECT_GE(sink_->wait_size(pane->channel, got + got / 2 - pty::kChunkBytes),
            got + got / 2 - pty::kChunkBytes);

  // Acknowledged as it comes, all of it arrives, and then the typed line.
  sink_->acknowledge_for(pane->channel, pane->id);
  ASSERT_TRUE(sink_->wait_for(pane->channel, "T-END"));
  EXPECT_TRUE(sink_->wait_for(pane->channel, "TY42PED"));
  const std::string out = sink_->bytes(pane->channel);
  // All zero bytes are there, so neither the stop nor the resumed reading lost any. The earlier
  // half is acknowledged twice by now, which does no harm because the count stops at zero.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\0'), static_cast<ptrdiff_t>(kFlood));

  // Over-acknowledging counts as all of it; an unknown pane refuses.
  EXPECT_TRUE(pty::acknowledge_pane(pane->id, 4294967295u));
  EXPECT_EQ(pty::acknowledge_pane(77777, 1), std::unexpected("the terminal is closed"));
}

TEST_F(PtyTest, AClosedPaneThatWaitsForItsPageStillEnds) {
  acknowledge_ = false;
  // `exec` puts `yes` in the shell's place, so the hang-up signal goes straight to the program
  // that floods.
  auto pane = open("exec yes");
  ASSERT_TRUE(pane) << pane.error();
  // With the window full the reader no longer asks for POLLIN. It still learns of the end, because
  // `poll` reports POLLHUP without being asked.
  ASSERT_GE(sink_->wait_size(pane->channel, pty::kAckWindow), pty::kAckWindow);
  pty::close_pane(pane->id);
  EXPECT_TRUE(sink_->wait_end(pane->channel));
}

TEST_F(PtyTest, WritesNeverWaitForTheProgram) {
  // The program reads nothing until the file "go" exists: the terminal's
  // buffers fill, and the rest must wait in the pane's queue without holding
  // up the caller.
  auto pane = open(
      "stty raw -echo; printf 'RE%s\\n' ADY; until [ -e go ]; do sleep 0.02; done; "
      "head -c 1048576 | sha256sum | sed 's/^/H:/'");
  ASSERT_TRUE(pane) << pane.error();
  // Raw mode turns off output translation, hence the bare "\n". READY also shows that the terminal
  // has left line mode, in which it would drop input beyond one line.
  ASSERT_TRUE(sink_->wait_for(pane->channel, "READY\n"));

  std::string data(1 << 20, '\0');
  // The shift after every 91 bytes keeps the pattern from repeating every 26, so pieces in the
  // wrong order change the hash. Byte 0 is 'a', byte 1 is 'h', and byte 91 is 'o' because (637 +
  // 1) % 26 is 14.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + (i * 7 + i / 91) % 26);
  // 64 writes of 16 KiB make 1 MiB, well under the queue's limit, so none may be refused.
  for (size_t at = 0; at < data.size(); at += 16384) {
    ASSERT_TRUE(pty::write_pane(pane->id, std::string_view(data).substr(at, 16384)));
  }
  // Created only after all writes have returned. A write that waited for the program would never
  // get this far, as the program waits for this file.
  std::ofstream(home_ / "go") << "";
  EXPECT_TRUE(sink_->wait_for(pane->channel, "H:" + sha256_hex(data) + "  -"));
}

TEST_F(PtyTest, InputPastTheQueueIsRefusedWholeAndWhatWaitsIsKept) {
  // The program reads nothing until the file "go" exists, then hashes as many
  // bytes of its input as the file "size" says were taken.
  auto pane = open(
      "stty raw -echo; printf 'RE%s\\n' ADY; until [ -e go ]; do sleep 0.02; done; "
      "head -c \"$(cat size)\" | sha256sum | sed 's/^/H:/'");
  ASSERT_TRUE(pane) << pane.error();
  ASSERT_TRUE(sink_->wait_for(pane->channel, "READY\n"));

  std::string chunk(1 << 20, '\0');
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>('a' + (i * 7) % 26);
  std::string accepted;
  // A default `expected<void>` holds success, which lets the loop start; it stops at the first
  // refusal.
  std::expected<void, std::string> refused;
  for (int i = 0; i < 64 && refused; ++i) {
    refused = pty::write_pane(pane->id, chunk);
    if (refused) accepted += chunk;
  }
  ASSERT_FALSE(refused) << "64 MiB were queued for a program that reads nothing";
  EXPECT_EQ(refused.error(), pty::kInputFullText);
  // After eight chunks the queue holds 8 MiB less what the terminal's own buffers took, so the
  // ninth is refused unless those took a whole chunk. The upper bound leaves room for that one
  // chunk.
  EXPECT_GE(accepted.size(), pty::kMaxQueuedInput);
  EXPECT_LE(accepted.size(), pty::kMaxQueuedInput + (1u << 20));
  // Still refused while the program reads nothing.
  EXPECT_FALSE(pty::write_pane(pane->id, chunk));

  // Written before "go", because the program reads the size as soon as "go" exists.
  std::ofstream(home_ / "size") << accepted.size();
  std::ofstream(home_ / "go") << "";
  // The hash covers exactly the accepted bytes, so it would differ if part of a refused chunk had
  // been queued or if waiting input had been dropped.
  EXPECT_TRUE(sink_->wait_for(pane->channel, "H:" + sha256_hex(accepted) + "  -", 0, 60s));
}

TEST_F(PtyTest, VeryLongCommandLineIsTypedWholeWithoutHoldingUpTheOpen) {
  // Far more than the terminal buffers while nothing reads its echo, and far
  // more than one line in line mode holds before the shell's editor runs.
  auto pane = open("v=" + std::string(200000, 'x') + "; printf 'LE%s:%s\\n' N ${#v}");
  ASSERT_TRUE(pane) << pane.error();
  // Bash counts the length itself, so every one of the 200000 characters must have arrived. At
  // over 1000 bytes the line takes the held path of `type_command_line`.
  EXPECT_TRUE(sink_->wait_for(pane->channel, "LEN:200000\r\n", 0, 60s));
  // Input written meanwhile follows the command line.
  ASSERT_TRUE(pty::write_pane(pane->id, "printf 'A%sB\\n' x\r"));
  EXPECT_TRUE(sink_->wait_for(pane->channel, "AxB\r\n", 0, 60s));
}

TEST_F(PtyTest, FolderOfTheShell) {
  fs::create_directory(home_ / "site");
  // A folder that does not exist is no error: the shell starts in HOME instead. `pwd -P` asks for
  // the real folder, not for what a variable claims.
  struct Case {
    const char* name;
    std::optional<std::string> cwd;
    std::string expected;
  } cases[] = {
      {"given", (home_ / "site").string(), (home_ / "site").string()},
      {"none: HOME", std::nullopt, home_.string()},
      {"missing: HOME", (home_ / "gone").string(), home_.string()},
  };
  for (const Case& c : cases) {
    auto pane = open_with(options_, "printf 'D:%s\\n' \"$(pwd -P)\"; exit", c.cwd);
    ASSERT_TRUE(pane) << c.name << ": " << pane.error();
    EXPECT_TRUE(sink_->wait_for(pane->channel, "D:" + c.expected + "\r\n")) << c.name;
    EXPECT_TRUE(sink_->wait_end(pane->channel)) << c.name;
  }

  // With neither a folder nor a HOME the open fails before a shell is started, so the table stays
  // empty.
  pty::Options homeless = options_;
  std::erase_if(homeless.environment, [](const std::string& e) { return e.starts_with("HOME="); });
  EXPECT_EQ(open_with(homeless, std::nullopt, std::nullopt),
            std::unexpected("no folder to open the terminal in"));
  EXPECT_EQ(pty::pane_count(), 0u);
}

TEST_F(PtyTest, EnvironmentOfTheShell) {
  // The list includes the removed prefixes with nothing after them, and kept names that are one
  // character away from a removed one: one letter changed, one missing or one added in front.
  for (const char* entry :
       {"TERM=dumb", "COLORTERM=no", "TARNWICK_SYNC=0", "AI_AGENT=x", "CLAUDECODE=1",
        "CLAUDE_PID=5", "CLAUDE_CODE_=1", "CLAUDE_CODE_ENTRYPOINT=cli", "CLAUDE_AGENT_SDK_=1",
        "CLAUDE_AGENT_SDK_VERSION=1", "CLAUDE_CODEX=kept", "CLAUDE_AGENT_SDK=kept",
        "XCLAUDECODE=kept", "KEEP_ME=kept"}) {
    options_.environment.push_back(entry);
  }
  auto pane = open("env | sed 's/^/E:/'; exit");
  ASSERT_TRUE(pane) << pane.error();
  ASSERT_TRUE(sink_->wait_end(pane->channel));

  std::map<std::string, std::string> seen;
  std::string out = sink_->bytes(pane->channel);
  // Each variable stands on its own line behind "E:". In "\nE:A=1\r" with `at` 0, `end` is 6, so 3
  // characters from offset 3 give "A=1". The first variable is found too, as the echoed command
  // line ends in a newline.
  for (size_t at = out.find("\nE:"); at != std::string::npos; at = out.find("\nE:", at + 1)) {
    size_t end = out.find('\r', at);
    std::string line = out.substr(at + 3, end - at - 3);
    size_t eq = line.find('=');
    seen[line.substr(0, eq)] = line.substr(eq + 1);
  }
  EXPECT_EQ(seen["TERM"], "xterm-256color");
  EXPECT_EQ(seen["COLORTERM"], "truecolor");
  EXPECT_EQ(seen["TARNWICK_SYNC"], "1");
  for (const char* gone :
       {"AI_AGENT", "CLAUDECODE", "CLAUDE_PID", "CLAUDE_CODE_", "CLAUDE_CODE_ENTRYPOINT",
        "CLAUDE_AGENT_SDK_", "CLAUDE_AGENT_SDK_VERSION"}) {
    // `count` is used because indexing would add the missing name to the map.
    EXPECT_EQ(seen.count(gone), 0u) << gone;
  }
  for (const char* kept : {"CLAUDE_CODEX", "CLAUDE_AGENT_SDK", "XCLAUDECODE", "KEEP_ME"}) {
    EXPECT_EQ(seen[kept], "kept") << kept;
  }
  EXPECT_EQ(seen["HOME"], home_.string());
}

TEST_F(PtyTest, LoginShellFromShellOrTheFallback) {
  // Follows the order of the default list, so the test holds on machines with and without zsh.
  const std::string fallback = access("/bin/zsh", X_OK) == 0 ? "/bin/zsh" : "/bin/bash";
  // An empty SHELL is treated like an unset one, while a bare name is passed on as it stands and
  // also appears that way in the command line.
  struct Case {
    const char* name;
    std::optional<std::string> shell;  // none: unset
    std::vector<std::string> fallbacks;
    std::string expected;  // the shell's command line
  } cases[] = {
      {"SHELL", "/bin/bash", {}, "/bin/bash -l "},
      {"a bare name, found on the PATH", "bash", {}, "bash -l "},
      {"unset", std::nullopt, pty::Options{}.fallback_shells, fallback + " -l "},
      {"empty", "", pty::Options{}.fallback_shells, fallback + " -l "},
      {"unset, first fallback missing",
       std::nullopt,
       {"/nonexistent/zsh", "/bin/bash"},
       "/bin/bash -l "},
  };
  for (const Case& c : cases) {
    pty::Options options = options_;
    // The lookup takes the first SHELL entry, so the fixture's own has to go before a case can add
    // another.
    std::erase_if(options.environment,
                  [](const std::string& e) { return e.starts_with("SHELL="); });
    if (c.shell) options.environment.push_back("SHELL=" + *c.shell);
    options.fallback_shells = c.fallbacks;
    // The kernel ends every argument in `cmdline` with a zero byte, and `tr` makes each a space.
    // That is why the expected texts end in one.
    auto pane = open_with(options, "printf 'C:%s\\n' \"$(tr '\\0' ' ' < /proc/$$/cmdline)\"; exit",
                          home_.string());
    ASSERT_TRUE(pane) << c.name << ": " << pane.error();
    EXPECT_TRUE(sink_->wait_for(pane->channel, "C:" + c.expected + "\r\n")) << c.name;
    // The pane leaves the table before its end message is sent.
    EXPECT_TRUE(sink_->wait_end(pane->channel)) << c.name;
  }

  pty::Options missing = options_;
  missing.environment.push_back("SHELL=/nonexistent/shell");
  // With bash's entry still in front, the missing shell would never be tried. The fallbacks stay
  // unused, as they apply only when SHELL is unset, empty or not valid text.
  std::erase(missing.environment, "SHELL=/bin/bash");
  EXPECT_EQ(open_with(missing, std::nullopt, home_.string()),
            std::unexpected("couldn't start /nonexistent/shell: No such file or directory"));
  EXPECT_EQ(pty::pane_count(), 0u);
}

TEST_F(PtyTest, TheCommandLineIsTypedOnceWithACarriageReturn) {
  // Each line the shell reads gives one prompt: a blank `run` types nothing,
  // a command types one line.
  struct Case {
    const char* name;
    std::optional<std::string> run;
    // Counts the prompt at which the test's own line is typed. A blank `run` leaves just that one;
    // if it were typed with its carriage return, there would be two, as with a real command.
    size_t prompts_before_ours;
  } cases[] = {
      {"none", std::nullopt, 1},
      {"spaces", "   ", 1},
      {"tabs and spaces", " \t ", 1},
      {"a command", "printf 'R%sR\\n' x", 2},
  };
  for (const Case& c : cases) {
    auto pane = open(c.run);
    ASSERT_TRUE(pane) << c.name << ": " << pane.error();
    auto ready = sink_->wait_for(pane->channel, std::string(kPrompt) + "", 0);
    ASSERT_TRUE(ready) << c.name;
    if (c.prompts_before_ours == 2) {
      // The command's output has to be there before the next line is typed, so that the two lines
      // are answered one after the other.
      ASSERT_TRUE(sink_->wait_for(pane->channel, "RxR\r\n")) << c.name;
    }
    ASSERT_TRUE(pty::write_pane(pane->id, "printf 'O%sO\\n' k; exit\r"));
    ASSERT_TRUE(sink_->wait_end(pane->channel)) << c.name;
    std::string out = sink_->bytes(pane->channel);
    // Cut at the output of the test's own line, so prompts after it would not count.
    std::string before = out.substr(0, out.find("OkO\r\n"));
    size_t prompts = 0;
    for (size_t at = before.find(kPrompt); at != std::string::npos;
         at = before.find(kPrompt, at + 1)) {
      ++prompts;
    }
    EXPECT_EQ(prompts, c.prompts_before_ours) << c.name << "\n" << before;
  }
}

TEST_F(PtyTest, NoDescriptorOfTheProgramReachesAShell) {
  int plain[2];
  ASSERT_EQ(pipe(plain), 0);  // not close-on-exec
  // Leaves the program holding a terminal master and a wake pipe while the second shell starts, so
  // those are put to the test along with the plain pipe.
  auto first = open(std::nullopt);
  ASSERT_TRUE(first) << first.error();
  auto second = open("printf 'PI%s:%s\\n' D $$");
  ASSERT_TRUE(second) << second.error();
  pid_t shell = shell_pid(second->channel);
  ASSERT_GT(shell, 0);

  const fs::path fds = "/proc/" + std::to_string(shell) + "/fd";
  std::set<std::string> targets;
  for (const auto& entry : fs::directory_iterator(fds))
    targets.insert(fs::read_symlink(entry).string());
  ::close(plain[0]);
  ::close(plain[1]);
  ASSERT_FALSE(targets.empty());
  for (const auto& target : targets) EXPECT_TRUE(target.starts_with("/dev/pts/")) << target;
  // The set merges equal targets: standard input, output and error on one terminal give a single
  // entry. A pipe that leaked in would show up as "pipe:[...]" and fail the check above.
  EXPECT_EQ(targets.size(), 1u) << "the shell sees another terminal";
}

TEST_F(PtyTest, TheShellStartsWithDefaultSignals) {
  // The program ignores SIGPIPE and blocks SIGUSR1 while the pane starts.
  struct sigaction ignore {
  }, saved{};
  // Ignored signals and the signal mask pass through `fork` and `exec`, so without a reset the
  // shell would start with both of these.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &saved), 0);
  sigset_t usr1, old;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  pthread_sigmask(SIG_BLOCK, &usr1, &old);
  // `head` leaves after one byte, so the next write of `yes` raises SIGPIPE. Bash reports a death
  // by signal as 128 plus its number, here 128 + 13 = 141; with the signal ignored, `yes` would
  // report a failed write instead.
  auto pane = open(
      "grep -E '^Sig(Blk|Ign)' /proc/self/status | sed 's/^/G:/'; yes | head -c 1 >/dev/null; "
      "printf 'RC:%s\\n' \"${PIPESTATUS[*]}\"; exit");
  // Mask and handler are restored before the first assertion, so a failed open can't leave them
  // changed for later tests.
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  sigaction(SIGPIPE, &saved, nullptr);
  ASSERT_TRUE(pane) << pane.error();
  ASSERT_TRUE(sink_->wait_end(pane->channel));
  std::string out = sink_->bytes(pane->channel);
  // The standard signals (1 to 31) only: the C library keeps its own
  // real-time signals as the process that started the tests left them.
  auto standard = [&](const std::string& field) -> std::optional<uint64_t> {
    auto at = out.find("G:" + field + ":\t");
    if (at == std::string::npos) return std::nullopt;
    // The 4 stands for "G:", the colon and the tab, so "SigBlk" puts the 16 hex digits at offset
    // 10. Signal n is bit n - 1: an ignored SIGPIPE, number 13, would show as 0x1000, and the mask
    // keeps bits 0 to 30.
    return std::stoull(out.substr(at + field.size() + 4, 16), nullptr, 16) & 0x7fffffffull;
  };
  EXPECT_EQ(standard("SigBlk"), 0u) << out;
  EXPECT_EQ(standard("SigIgn"), 0u) << out;
  // `yes` ends by SIGPIPE (141), not by a write error.
  EXPECT_NE(out.find("RC:141 0\r\n"), std::string::npos) << out;
}

TEST_F(PtyTest, AReaderThreadThatCannotStartFailsTheOpen) {
  pty::Options options = options_;
  // Drops the body without running it, and with it the body's hold on the terminal. The reset in
  // `open_pane` is then the last one and closes the master.
  options.start_thread = [](std::function<void()>) -> std::expected<void, std::string> {
    return std::unexpected("Resource temporarily unavailable");
  };
  auto children = [] {
    pid_t self = getpid();
    // Zombies are included because a shell that ended without being reaped would still be listed
    // as one.
    return processes([self](const ProcessStat& st) { return st.parent == self; }, true);
  };
  // The test process may already have children, so only those that are new after the failed open
  // count against it.
  const auto before = children();
  EXPECT_EQ(open_with(options, "sleep 300", home_.string()),
            std::unexpected("Resource temporarily unavailable"));
  EXPECT_EQ(pty::pane_count(), 0u);
  // The shell was hung up and reaped: no new child is left, not even a zombie.
  for (pid_t child : children()) {
    EXPECT_NE(std::find(before.begin(), before.end(), child), before.end()) << child;
  }

  auto next = open(std::nullopt);  // the table is sound
  ASSERT_TRUE(next) << next.error();
}

// The commands decode their arguments by key and run against the program's
// own environment: here bash, with a HOME of the test's own (the machine's
// home may hold a profile that takes its time).
TEST(PtyCommands, DecodeArgumentsAndAnswer) {
  testing_support::TempDir home;
  testing_support::ScopedEnv home_var("HOME", home.str());
  testing_support::ScopedEnv shell_var("SHELL", "/bin/bash");
  auto sink = std::make_shared<Collector>();
  // Turns the channel number in the arguments into a channel on the collector, so a test can wait
  // on the number it passed.
  auto factory = [sink](uint64_t id) { return shell::Channel(sink, id); };
  shell::CallContext context{"main", 1};
  auto call = [&](auto handler, const char* name, shell::json args) {
    return handler(shell::Args(name, std::move(args), factory), context);
  };
  const std::string folder = ::testing::TempDir();

  auto id = call(pty::open, "pty_open",
                 {{"cwd", folder},
                  {"cols", 80},
                  {"rows", 24},
                  {"run", "exit"},
                  {"onOutput", {{"__channel__", 7u}}}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(id->is_number_unsigned());
  // After this the pane is out of the table, which makes the refusals below certain and not a
  // matter of timing.
  EXPECT_TRUE(sink->wait_end(7));
  EXPECT_EQ(call(pty::write, "pty_write", {{"id", *id}, {"data", "x"}}),
            std::unexpected("the terminal is closed"));

  // 70000 does not fit 16 bits, whose largest value is 65535. Arguments are decoded before the
  // pane is looked up, so the error names the key although the pane is closed as well.
  auto wide = call(pty::resize, "pty_resize", {{"id", *id}, {"cols", 70000}, {"rows", 24}});
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().find("`cols`"), std::string::npos) << wide.error();

  auto no_channel = call(pty::open, "pty_open", {{"cwd", folder}, {"cols", 80}, {"rows", 24}});
  ASSERT_FALSE(no_channel);
  EXPECT_NE(no_channel.error().find("`onOutput`"), std::string::npos) << no_channel.error();
  // The missing channel is noticed while the arguments are decoded, before any shell is started.
  EXPECT_EQ(pty::pane_count(), 0u);

  EXPECT_EQ(call(pty::ack, "pty_ack", {{"id", *id}, {"bytes", 10}}),
            std::unexpected("the terminal is closed"));
  auto no_bytes = call(pty::ack, "pty_ack", {{"id", *id}});
  ASSERT_FALSE(no_bytes);
  EXPECT_NE(no_bytes.error().find("`bytes`"), std::string::npos) << no_bytes.error();

  // Closing an unknown pane succeeds, unlike writing, resizing or acknowledging, so the page may
  // close one that has already ended by itself.
  EXPECT_EQ(call(pty::close, "pty_close", {{"id", 123456}}), shell::json(nullptr));
  // A negative id is refused as an argument and not wrapped into a large one that might name a
  // pane.
  auto negative = call(pty::close, "pty_close", {{"id", -1}});
  ASSERT_FALSE(negative);
  EXPECT_NE(negative.error().find("`id`"), std::string::npos);
}

}  // namespace
