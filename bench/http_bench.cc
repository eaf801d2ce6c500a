// A 10 MB streamed download from the loopback HTTPS peer through the HTTP
// facility (prepare, send, then every piece of the body as bytes, the way
// the own-page scheme streams it to the page), against curl fetching the
// same body on the same machine. Both report bytes per second.
//
//   studio_bench --benchmark_filter="Http|Curl"
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include <benchmark/benchmark.h>
#include <gio/gio.h>

#include "shell/facilities/http.h"

namespace {

namespace fs = std::filesystem;
using shell::json;
using shell::Result;

// The source tree: this file lies in its bench/ folder.
const fs::path kSource = fs::path(__FILE__).parent_path().parent_path();
// 10 x 2^20 = 10,485,760 bytes, both the size asked for in the URL and the size the body is
// checked against.
constexpr size_t kSize = 10u << 20;

// A Node process serving HTTPS, with its certificates in a temporary folder. `port` stays 0 when
// the certificates can't be made, the process can't be started or no port is read, and the
// benchmarks test it before asking for anything.
struct Peer {
  fs::path dir;
  GPid pid = 0;
  int in = -1;
  int port = 0;

  Peer() {
    char tmpl[] = "/tmp/http-bench-XXXXXX";
    dir = mkdtemp(tmpl);
    const std::string ca = "bash '" + (kSource / "tests/peers/tls/test-ca.sh").string() +
                           "' make '" + dir.string() + "'";
    if (system(ca.c_str()) != 0) return;
    std::string peer = (kSource / "tests/peers/https-peer.mjs").string();
    std::string cert = (dir / "leaf.crt").string(), key = (dir / "leaf.key").string();
    char* argv[] = {const_cast<char*>("node"),
                    peer.data(),
                    const_cast<char*>("--cert"),
                    cert.data(),
                    const_cast<char*>("--key"),
                    key.data(),
                    nullptr};
    int out = -1;
    // The child isn't reaped by GLib, which leaves it to the destructor's waitpid.
    if (!g_spawn_async_with_pipes(nullptr, argv, nullptr,
                                  GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
                                  nullptr, nullptr, &pid, &in, &out, nullptr, nullptr))
      return;
    // Blocks until the peer has written its first line, so no request goes out before the port is
    // known. A line such as {"https":40123} gives port 40123.
    std::string line;
    char c;
    while (read(out, &c, 1) == 1 && c != '\n') line += c;
    close(out);
    // With exceptions turned off, text that isn't JSON gives a discarded value, which is no
    // object, and the port stays 0.
    json ports = json::parse(line, nullptr, false);
    if (ports.is_object()) port = ports["https"];
    (void)shell::http::use_trust_file((dir / "ca.crt").string());
  }
  ~Peer() {
    close(in);
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
    fs::remove_all(dir);
  }
  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(port) + "/bytes/" + std::to_string(kSize);
  }
};

// Built at the first call and shared by both benchmarks. Each calls it before its loop, so making
// certificates and starting the peer aren't timed.
Peer& peer() {
  static Peer p;
  return p;
}

// Makes an asynchronous operation blocking. The callback holds the promise on this stack by
// reference, so the function must not return before the answer once the operation has started; one
// that didn't start returns its error without waiting.
Result call(shell::Started (*op)(const shell::Args&, const shell::FacilityAnswer&),
            const char* name, json args) {
  std::promise<Result> done;
  auto result = done.get_future();
  auto started =
      op(shell::Args(name, std::move(args)), [&done](Result r) { done.set_value(std::move(r)); });
  if (!started) return std::unexpected(started.error());
  return result.get();
}

// Waits as `call` does, but `fetch` also takes a scope set and so doesn't fit that signature.
Result prepare(const std::string& url) {
  std::promise<Result> done;
  auto result = done.get_future();
  const shell::ScopeSet any_https{{{{"url", "https://*"}}}, {}};
  auto started = shell::http::fetch(shell::Args("http.fetch", {{"url", url}}), any_https,
                                    [&done](Result r) { done.set_value(std::move(r)); });
  if (!started) return std::unexpected(started.error());
  return result.get();
}

void BM_HttpFacilityDownload(benchmark::State& state) {
  if (!peer().port) return state.SkipWithError("the peer did not start");
  for (auto _ : state) {
    auto rid = prepare(peer().url());
    // A failed prepare is carried on as `head`, so the one check below covers both steps.
    auto head = rid ? call(shell::http::fetch_send, "http.fetch_send", {{"rid", *rid}}) : rid;
    if (!head) return state.SkipWithError(head.error().c_str());
    size_t total = 0;
    for (;;) {
      // A promise can be set only once, so each piece gets a new one. An error ends the benchmark,
      // an empty piece ends the body, and bytes are added to the total.
      std::promise<shell::http::Piece> done;
      auto next = done.get_future();
      shell::http::read_body((*head)["rid"],
                             [&done](shell::http::Piece p) { done.set_value(std::move(p)); });
      auto piece = next.get();
      if (!piece) return state.SkipWithError(piece.error().c_str());
      if (!*piece) break;
      total += (*piece)->size();
    }
    // A body cut short without an error would otherwise pass as a faster download.
    if (total != kSize) return state.SkipWithError("short body");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
// Wall-clock time sets the rate, since this thread mostly waits and its CPU time would say little
// about the transfer.
BENCHMARK(BM_HttpFacilityDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

void BM_CurlDownload(benchmark::State& state) {
  if (!peer().port) return state.SkipWithError("the peer did not start");
  const std::string command = "curl -sf --cacert '" + (peer().dir / "ca.crt").string() +
                              "' -o /dev/null '" + peer().url() + "'";
  // Each round starts a shell and a new curl, so the starts and the TLS handshake are part of the
  // measured time.
  for (auto _ : state)
    if (system(command.c_str()) != 0) return state.SkipWithError("curl failed");
  state.SetBytesProcessed(int64_t(state.iterations()) * kSize);
}
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2);

}  // namespace
