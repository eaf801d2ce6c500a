// The review browser: time from `iterate_start` to the page's first event,
// and the round trip of `iterate_eval`. Runs Debian's chromium through the
// test wrapper against a page served on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "app/review/browser/find.h"
#include "app/review/page.h"
#include "app/review/settings.h"
#include "app/review/slot.h"
#include "app/review/start.h"
#include "tests/peers/browser-review-rig.h"

namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// Ends the review and waits until it has.
void stop() {
  // The start benchmark begins its next review right after this returns, so without the wait the
  // two could overlap.
  shell::Runtime runtime(1, 1);
  std::promise<void> done;
  iterate::iterate_stop(shell::Args("iterate_stop", json::object()), {}, runtime,
                        [&](shell::Result) { done.set_value(); });
  done.get_future().wait();
}

// Two parents up from this file in bench/ is the source tree, so the working folder doesn't
// matter.
const std::string kWrapper =
    (std::filesystem::path(__FILE__).parent_path().parent_path() / "tests/peers/browser-chromium")
        .string();

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Sorts its own copy. An even count takes the upper of the two middle values: of 10 samples it is
// index 5, the sixth smallest. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

struct Rig {
  review_rig::PageServer server;
  review_rig::TempDir data;
  Rig() {
    // The settings and the browser candidates are in place before any `start`; the wrapper is the
    // only candidate given.
    iterate::Settings s;
    s.data_dir = (data.path / "desktop.tarnwick").string();
    iterate::set_settings(s);
    browser::set_candidates({{"Chromium", {kWrapper}}});
  }
  // The destructor's body runs before the members are destroyed, so the shutdown comes while the
  // page server and the data folder still exist.
  ~Rig() { iterate::shutdown(); }
  // Blocks until the start is answered. Page events go to `sink`, which the caller keeps so that
  // it can wait for them afterwards.
  shell::Result start(std::shared_ptr<review_rig::Sink> sink) {
    shell::Runtime runtime(1, 1);
    std::promise<shell::Result> answered;
    iterate::iterate_start(review_rig::args("iterate_start",
                                            {{"site", "bench"},
                                             {"url", server.url("/second")},
                                             {"overlay", "0"},
                                             {"events", review_rig::channel_arg()}},
                                            sink),
                           {}, runtime, [&](shell::Result r) { answered.set_value(std::move(r)); });
    return answered.get_future().get();
  }
};

void BM_StartToFirstPageEvent(benchmark::State& state) {
  Rig rig;
  std::vector<double> first_event, answered;
  for (auto _ : state) {
    // The framework runs one iteration and the ten starts are timed by hand, because its own time
    // would include `stop` as well.
    for (int i = 0; i < 10; ++i) {
      // A new sink each round, so that an event from the round before can't satisfy the wait.
      auto sink = std::make_shared<review_rig::Sink>();
      auto t0 = Clock::now();
      auto r = rig.start(sink);
      auto t1 = Clock::now();
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
      // Matching the address leaves out navigations to other pages. The defaults let messages
      // without a method or an address pass by unmatched.
      auto ev = sink->wait_for([](const json& m) {
        return m.value("method", "") == "Page.frameNavigated" &&
               m["params"]["frame"].value("url", "").ends_with("/second");
      });
      auto t2 = Clock::now();
      if (!ev) {
        state.SkipWithError("no page event");
        return;
      }
      // Both spans count from `t0`, so the time to the first event includes the time to the
      // answer.
      answered.push_back(ms(t1 - t0));
      first_event.push_back(ms(t2 - t0));
      stop();
    }
  }
  state.counters["start_answer_ms"] = median(answered);
  state.counters["first_event_ms"] = median(first_event);
}
BENCHMARK(BM_StartToFirstPageEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_EvalRoundTrip(benchmark::State& state) {
  // The browser is started once, before the loop, so its start is in none of the round trips.
  Rig rig;
  auto sink = std::make_shared<review_rig::Sink>();
  if (auto r = rig.start(sink); !r) {
    state.SkipWithError(r.error().c_str());
    return;
  }
  std::vector<double> trips;
  shell::Runtime runtime(1, 1);
  for (auto _ : state) {
    // One iteration of 100 calls gives 100 samples, and the median is the value at index 50 once
    // sorted.
    for (int i = 0; i < 100; ++i) {
      auto t0 = Clock::now();
      std::promise<shell::Result> answered;
      iterate::iterate_eval(shell::Args("iterate_eval", {{"expression", "1 + 1"}}), {}, runtime,
                            [&](shell::Result r) { answered.set_value(std::move(r)); });
      auto r = answered.get_future().get();
      trips.push_back(ms(Clock::now() - t0));
      if (!r) {
        state.SkipWithError(r.error().c_str());
        return;
      }
    }
  }
  state.counters["median_ms"] = median(trips);
  // A failed call returns from inside the loop, so `trips` holds samples here; an empty list would
  // have no largest element to read.
  state.counters["max_ms"] = *std::max_element(trips.begin(), trips.end());
}
BENCHMARK(BM_EvalRoundTrip)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
