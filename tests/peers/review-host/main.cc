// The program's review commands for tests in Node: reads one call a line on
// standard input ({"id", "name", "args"}), hands it to the program's
// dispatcher from a thread of its own, and writes its answer
// ({"id", "ok", "value"} or {"id", "ok": false, "error"}) and every channel
// message ({"channel", "message"}) a line each on standard output.
//
// The review browser is Debian's chromium through the tests' wrapper, the
// app data folder the one given as the first argument, the home folder
// HOME. One more command, `devtools` {method, params}, sends a DevTools
// call to the reviewed page, so a test can press keys and move the mouse as
// a person does.
//
// Uses: src/lib/review's tests (tests/peers/review-host/host.ts starts it).
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/main/dispatcher.h"
#include "app/review/browser/find.h"
#include "app/review/settings.h"
#include "app/review/slot.h"
#include "shell/command.h"
#include "shell/runtime.h"

namespace {

using nlohmann::json;

std::mutex out_mutex;

void write_line(const json& line) {
  std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace);
  std::lock_guard lock(out_mutex);
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

class StdoutSink : public shell::ChannelSink {
 public:
  void deliver(uint64_t channel_id, json message) override {
    write_line({{"channel", channel_id}, {"message", std::move(message)}});
  }
};

void devtools(const shell::Args& args, shell::Runtime& runtime, shell::Answer answer) {
  auto sent = [&]() -> std::expected<void, std::string> {
    SHELL_TRY(method, args.text("method"));
    SHELL_TRY(params, args.opt_object("params"));
    SHELL_TRY(session, iterate::current());
    session->send(runtime, method, params.value_or(json::object()), true, answer);
    return {};
  }();
  if (!sent) answer(std::unexpected(sent.error()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: review-host <app data folder>\n");
    return 2;
  }
  iterate::Settings settings;
  settings.data_dir = argv[1];
  iterate::set_settings(settings);
  browser::set_candidates({{"Chromium", {TARNWICK_SOURCE_DIR "/tests/peers/browser-chromium"}}});

  auto sink = std::make_shared<StdoutSink>();
  shell::Runtime runtime(8, 8);
  std::string line;
  while (std::getline(std::cin, line)) {
    json call = json::parse(line, nullptr, false);
    if (!call.is_object()) continue;
    json id = call.value("id", json());
    std::string name = call.value("name", "");
    json object = call.value("args", json::object());
    auto answer = [id](shell::Result result) {
      if (result)
        write_line({{"id", id}, {"ok", true}, {"value", *result}});
      else
        write_line({{"id", id}, {"ok", false}, {"error", result.error()}});
    };
    std::thread([sink, &runtime, name, object, answer] {
      shell::Args args(name, object,
                       [sink](uint64_t channel) { return shell::Channel(sink, channel); });
      if (name == "devtools")
        devtools(args, runtime, answer);
      else if (!studio::dispatch(runtime, name, std::move(args), {"main", 1}, answer))
        answer(std::unexpected("Unknown command: " + name));
    }).detach();
  }
  iterate::shutdown();
  return 0;
}
