// Terminal pane throughput and main-loop stalls.
//
// PaneToMainLoop: bytes a program in a pane prints, from the program to a
// channel callback on the GLib main loop (messages handed over in batches
// per main-loop turn, as the bridge does), against CatToDevNull: the same
// bytes from `cat` to /dev/null. While the output streams, the main loop
// runs a 1 ms timer and types a key into the pane on each tick; the
// counters give the longest gap between ticks (the main loop's longest
// stall) and the longest `write_pane`.
// PaneToSink: the same, with the callback on the reader thread itself.
// TerminalOnly: `cat` of the same bytes on a bare pseudo-terminal whose
// master is read and thrown away: what the terminal itself allows.
// FloodStall: `yes | head -c 50M` in a pane, with the timer and the keys.
//
// The panes read on only while the output is acknowledged, so each sink
// acknowledges what it counted as the terminal widget does: in steps of
// kAckStep bytes.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/terminal/pty.h"
#include "app/terminal/terminal.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kFileBytes = 64u << 20;

// A temporary HOME with a quiet profile, and the file the programs print.
struct Fixture {
  fs::path home;
  fs::path file;
  pty::Options options;

  Fixture() {
    char pattern[] = "/tmp/pty-bench-XXXXXX";
    home = mkdtemp(pattern);
    std::ofstream(home / ".bash_profile") << "PS1='$ '\n";
    file = home / "out.txt";
    std::ofstream out(file, std::ios::binary);
    std::string line;
    for (size_t written = 0; written < kFileBytes; written += line.size()) {
      line = std::to_string(written) +
             " the quick brown fox jumps over the lazy dog, again and again\n";
      if (written + line.size() > kFileBytes) line.resize(kFileBytes - written);
      out << line;
    }
    options.environment = {"HOME=" + home.string(), "SHELL=/bin/bash",
                           "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8"};
  }
  ~Fixture() { fs::remove_all(home); }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

size_t decoded_size(const std::string& text) {
  size_t pad = text.ends_with("==") ? 2 : text.ends_with("=") ? 1 : 0;
  return text.size() / 4 * 3 - pad;
}

// The terminal widget's step (src/lib/terminal/acknowledge.ts). The widget
// also sends a rest under a step once the output pauses; a rest never stops
// the reader, whose window is many steps, so the sinks leave it out.
constexpr size_t kAckStep = 64u << 10;

// Acknowledges counted output to a pane a step at a time; what is counted
// before the pane's id is known goes out with the id. Any thread.
class Acknowledger {
 public:
  void set_pane(uint32_t id) { counted(0, id); }
  void counted(size_t bytes) { counted(bytes, std::nullopt); }

 private:
  void counted(size_t bytes, std::optional<uint32_t> id) {
    std::lock_guard lock(mutex_);
    if (id) pane_ = id;
    pending_ += bytes;
    if (!pane_ || pending_ < kAckStep) return;
    (void)pty::acknowledge_pane(*pane_, pending_);  // refused once the pane has ended
    pending_ = 0;
  }

  std::mutex mutex_;
  std::optional<uint32_t> pane_;
  size_t pending_ = 0;
};

// Hands messages to the main loop in batches, one idle call per turn, and
// counts the bytes there; quits the loop at the end of the pane.
class MainLoopSink : public shell::ChannelSink {
 public:
  explicit MainLoopSink(GMainLoop* loop) : loop_(loop) {}

  void deliver(uint64_t, shell::json message) override {
    bool schedule;
    {
      std::lock_guard lock(mutex_);
      pending_.push_back(std::move(message));
      schedule = !scheduled_;
      scheduled_ = true;
    }
    if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, &MainLoopSink::drain, this, nullptr);
  }

  size_t bytes = 0;
  size_t batches = 0;
  Acknowledger acks;

 private:
  static gboolean drain(gpointer data) {
    auto* self = static_cast<MainLoopSink*>(data);
    std::vector<shell::json> batch;
    {
      std::lock_guard lock(self->mutex_);
      batch.swap(self->pending_);
      self->scheduled_ = false;
    }
    ++self->batches;
    for (const auto& message : batch) {
      const auto& text = message.get_ref<const std::string&>();
      if (text == pty::kExitMessage) {
        g_main_loop_quit(self->loop_);
      } else {
        size_t n = decoded_size(text);
        self->bytes += n;
        self->acks.counted(n);
      }
    }
    return G_SOURCE_REMOVE;
  }

  GMainLoop* loop_;
  std::mutex mutex_;
  std::vector<shell::json> pending_;
  bool scheduled_ = false;
};

// Counts on the reader thread and signals the end.
class CountingSink : public shell::ChannelSink {
 public:
  void deliver(uint64_t, shell::json message) override {
    const auto& text = message.get_ref<const std::string&>();
    if (text == pty::kExitMessage) {
      std::lock_guard lock(mutex_);
      ended_ = true;
      cv_.notify_all();
    } else {
      size_t n = decoded_size(text);
      bytes += n;
      acks.counted(n);
    }
  }
  void wait() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return ended_; });
  }
  std::atomic<size_t> bytes{0};
  Acknowledger acks;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool ended_ = false;
};

struct Ticker {
  uint32_t pane = 0;
  Clock::time_point last;
  Clock::duration longest_gap{};
  Clock::duration longest_write{};
  Clock::duration longest_write_cpu{};  // of the calling thread's own time
};

Clock::duration thread_cpu() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

gboolean tick(gpointer data) {
  auto* t = static_cast<Ticker*>(data);
  auto now = Clock::now();
  t->longest_gap = std::max(t->longest_gap, now - t->last);
  auto cpu = thread_cpu();
  auto written = pty::write_pane(t->pane, " ");
  (void)written;  // closed once the program is done
  t->longest_write_cpu = std::max(t->longest_write_cpu, thread_cpu() - cpu);
  t->last = Clock::now();
  t->longest_write = std::max(t->longest_write, t->last - now);
  return G_SOURCE_CONTINUE;
}

// Runs `command` in a pane while the main loop ticks; answers the seconds
// from the open to the end and fills the counters.
struct Stalls {
  Clock::duration gap{}, write{}, write_cpu{};
  void count(benchmark::State& state) const;
};

double run_on_main_loop(benchmark::State& state, const std::string& command, size_t& bytes,
                        Stalls& stalls) {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto sink = std::make_shared<MainLoopSink>(loop);
  auto start = Clock::now();
  auto id = pty::open_pane({fixture().home.string(), 120, 40, command, shell::Channel(sink, 1)},
                           fixture().options);
  if (!id) {
    state.SkipWithError(id.error().c_str());
    g_main_loop_unref(loop);
    return 0;
  }
  sink->acks.set_pane(*id);
  Ticker ticker{*id, Clock::now()};
  guint timer = g_timeout_add(1, tick, &ticker);
  g_main_loop_run(loop);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  g_source_remove(timer);
  g_main_loop_unref(loop);
  bytes = sink->bytes;
  stalls.gap = std::max(stalls.gap, ticker.longest_gap);
  stalls.write = std::max(stalls.write, ticker.longest_write);
  stalls.write_cpu = std::max(stalls.write_cpu, ticker.longest_write_cpu);
  return seconds;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }
double us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

void Stalls::count(benchmark::State& state) const {
  state.counters["longest_stall_ms"] = ms(gap);
  state.counters["longest_write_us"] = us(write);
  state.counters["longest_write_cpu_us"] = us(write_cpu);
}

void PaneToMainLoop(benchmark::State& state) {
  const std::string command = "cat " + fixture().file.string() + "; exit";
  Stalls stalls;
  size_t bytes = 0;
  for (auto _ : state) {
    state.SetIterationTime(run_on_main_loop(state, command, bytes, stalls));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["delivered_MiB"] = static_cast<double>(bytes) / (1 << 20);
  stalls.count(state);
}
BENCHMARK(PaneToMainLoop)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void PaneToSink(benchmark::State& state) {
  const std::string command = "cat " + fixture().file.string() + "; exit";
  for (auto _ : state) {
    auto sink = std::make_shared<CountingSink>();
    auto start = Clock::now();
    auto id = pty::open_pane({fixture().home.string(), 120, 40, command, shell::Channel(sink, 1)},
                             fixture().options);
    if (!id) {
      state.SkipWithError(id.error().c_str());
      break;
    }
    sink->acks.set_pane(*id);
    sink->wait();
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(PaneToSink)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void CatToDevNull(benchmark::State& state) {
  const std::string file = fixture().file.string();
  for (auto _ : state) {
    pid_t pid = fork();
    if (pid == 0) {
      int null = open("/dev/null", O_WRONLY);
      dup2(null, 1);
      execl("/bin/cat", "cat", file.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    waitpid(pid, nullptr, 0);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(CatToDevNull)->Unit(benchmark::kMillisecond)->UseRealTime();

void TerminalOnly(benchmark::State& state) {
  pty::SpawnSpec spec;
  spec.program = "/bin/cat";
  spec.argv = {"cat", fixture().file.string()};
  spec.environment = fixture().options.environment;
  spec.folder = fixture().home.string();
  std::vector<char> buffer(pty::kChunkBytes);
  size_t bytes = 0;
  for (auto _ : state) {
    auto spawned = pty::spawn(spec);
    if (!spawned) {
      state.SkipWithError(spawned.error().c_str());
      break;
    }
    pollfd fd{spawned->master.get(), POLLIN, 0};
    for (;;) {
      poll(&fd, 1, -1);
      ssize_t n = read(fd.fd, buffer.data(), buffer.size());
      if (n > 0) {
        bytes += static_cast<size_t>(n);
      } else if (n < 0 && errno == EAGAIN) {
        continue;
      } else {
        break;
      }
    }
    spawned->child->wait();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.counters["delivered_MiB"] =
      static_cast<double>(bytes) / (1 << 20) / static_cast<double>(state.iterations());
}
BENCHMARK(TerminalOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void FloodStall(benchmark::State& state) {
  Stalls stalls;
  size_t bytes = 0;
  for (auto _ : state) {
    state.SetIterationTime(run_on_main_loop(state, "yes | head -c 50M; exit", bytes, stalls));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (50u << 20)));
  stalls.count(state);
}
BENCHMARK(FloodStall)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
