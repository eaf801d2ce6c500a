/*
 * Runs the headless-run code end to end against a fake Claude program in a temporary folder and
 * checks the lines that reach a collecting channel. The fixture puts the fake on a PATH, locates
 * it there and keeps the options; its `start` decodes a JSON request and hands it to `start_run`.
 * Runs started that way share the program's single table, so a run left alive by one test would
 * show in the live count of another. The `app.exit` line comes last and marks a run's end. One
 * test makes a table of its own to exercise the destructor.
 */
#include "app/claude/run.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/claude/locate.h"
#include "app/claude/testing.h"
#include "shell/program.h"
#include "shell/tool_lookup.h"

namespace studio::claude {
namespace {

using namespace testing;
using shell::process::current_environment;
using shell::process::set_env;
using shell::tools::ask_login_shell;
using shell::tools::join_paths;
using namespace std::chrono_literals;

// A fake Claude on a PATH handed over by the controlled login shell.
struct RunFixture {
  // Only the login shell is given the two LOGIN_SHELL variables; the run itself gets a fresh
  // `current_environment()`, so the fake's folder is meant to reach the child by way of
  // `options.path`.
  explicit RunFixture(json config = json::object()) : fake(dir, std::move(config)) {
    std::vector<std::string> env = current_environment();
    set_env(env, "LOGIN_SHELL_PATH", fake.bin.string());
    set_env(env, "LOGIN_SHELL_BANNER", "Welcome to the test machine");
    auto login = ask_login_shell(login_shell_script().string(), env, 5s);
    options.path = join_paths(login, std::string("/usr/bin:/bin"));
    options.claude = locate_on(options.path, std::nullopt);
    options.data_folder = dir / "data";
    options.environment = current_environment();
  }
  std::expected<uint32_t, std::string> start(const json& request) {
    shell::Args args("claude_run", {{"request", request}});
    auto decoded = decode_request(request, args);
    if (!decoded) return std::unexpected(decoded.error());
    return start_run(*decoded, shell::Channel(sink, 1), options);
  }
  // Members are built in this order and destroyed in reverse, so `dir` has to stay ahead of
  // `fake`, which is constructed from it.
  TempDir dir;
  FakeBin fake;
  RunOptions options{std::nullopt, std::nullopt, fs::path(), {}};
  std::shared_ptr<Collector> sink = std::make_shared<Collector>();
};

json parse(const std::string& line) { return json::parse(line); }

TEST(ClaudeRunRequest, DecodesObjectsAndArrays) {
  shell::Args args("claude_run", json::object());
  auto empty = decode_request(json::object(), args);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->prompt, "");
  EXPECT_FALSE(empty->chrome);

  // By position the values are prompt, cwd, allowed tools, chrome and resume; null leaves cwd
  // unset, and the four places not given keep their defaults, so `model` stays empty.
  auto listed = decode_request(json::array({"hi", nullptr, {"Read", "Bash"}, true, "abc"}), args);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->prompt, "hi");
  EXPECT_EQ(listed->allowed_tools, (std::vector<std::string>{"Read", "Bash"}));
  EXPECT_TRUE(listed->chrome);
  EXPECT_EQ(listed->resume, "abc");
  EXPECT_EQ(listed->model, std::nullopt);

  // Leaving out `chrome` or `prompt` is fine but an explicit null is not, since neither field is
  // optional in `RunRequest`. The array has ten entries where only nine places exist, and the bare
  // string is neither an object nor an array.
  const json refused[] = {{{"chrome", nullptr}},
                          {{"prompt", nullptr}},
                          {{"allowedTools", {"Read", 3}}},
                          {{"model", 7}},
                          json::array({"", nullptr, json::array(), false, nullptr, nullptr, nullptr,
                                       nullptr, nullptr, "tenth"}),
                          "just text"};
  for (const auto& r : refused) {
    auto d = decode_request(r, args);
    ASSERT_FALSE(d) << r.dump();
    EXPECT_TRUE(d.error().starts_with("invalid args `request` for command `claude_run`"))
        << d.error();
  }
}

TEST(ClaudeRun, RefusesBadOptionsBeforeStarting) {
  RunFixture f;
  // The longest session id accepted here: these 64 hex digits pass at the end of the test, while
  // one more makes 65 and is refused.
  const std::string hex64(64, 'a');
  const std::pair<json, std::string> cases[] = {
      {json::object(), "the prompt is empty"},
      {{{"prompt", " \n\t "}}, "the prompt is empty"},
      {{{"prompt", "x"}, {"resume", hex64 + "b"}}, "invalid session id: \"" + hex64 + "b\""},
      {{{"prompt", "x"}, {"resume", ""}}, "invalid session id: \"\""},
      {{{"prompt", "x"}, {"resume", "abcg"}}, "invalid session id: \"abcg\""},
      {{{"prompt", "x"}, {"resume", "ab cd"}}, "invalid session id: \"ab cd\""},
      {{{"prompt", "x"}, {"permissionMode", "Default"}},
       "permission mode not allowed: \"Default\""},
      {{{"prompt", "x"}, {"permissionMode", "bypassPermissions"}},
       "permission mode not allowed: \"bypassPermissions\""},
      {{{"prompt", "x"}, {"model", "-x"}}, "invalid model: \"-x\""},
      {{{"prompt", "x"}, {"model", "a/b"}}, "invalid model: \"a/b\""},
      {{{"prompt", "x"}, {"appendSystemPrompt", "  "}}, "the system prompt addition is empty"},
      {{{"prompt", "x"}, {"mcpConfig", "a\nb\"c\\"}}, "invalid MCP config: \"a\\nb\\\"c\\\\\""},
      {{{"prompt", "x"}, {"mcpConfig", "a\x7f"}}, "invalid MCP config: \"a\\u{7f}\""},
      {{{"prompt", "x"}, {"allowedTools", {"Read", ""}}}, "invalid tool: \"\""},
      {{{"prompt", "x"}, {"allowedTools", {"-rf"}}}, "invalid tool: \"-rf\""},
  };
  for (const auto& [request, message] : cases) {
    auto id = f.start(request);
    ASSERT_FALSE(id) << request.dump();
    EXPECT_EQ(id.error(), message) << request.dump();
  }
  EXPECT_TRUE(f.fake.starts().empty()) << "nothing was started";
  EXPECT_FALSE(fs::exists(f.dir / "data/claude")) << "no folder was prepared";

  // `RunRequest{}` also has an empty prompt, so the message shows that a missing executable is
  // reported ahead of any fault in the request.
  RunOptions none = f.options;
  none.claude.reset();
  auto missing = start_run(RunRequest{}, {}, none);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Claude Code isn't installed");

  RunRequest ok;
  ok.prompt = "x";
  ok.resume = hex64;
  ok.model = "claude-opus-4.1[1m]";
  EXPECT_TRUE(run_arguments(ok));
}

TEST(ClaudeRun, PassesTheRequestAndStreamsTheAnswer) {
  // The conversation resumed is one Claude Code kept.
  RunFixture f(
      json{{"run", {{"text", "All set."}, {"stderr", {"warming up", "   "}}, {"exitCode", 3}}},
           {"sessions", {"0f1E-2d"}}});
  // Blank lines and spaces around the text must survive: a prompt of nothing but whitespace is
  // refused, but one with text is passed on untrimmed.
  const std::string prompt = "\n\n  Fix the fields.\n";
  auto id = f.start({{"prompt", prompt},
                     {"chrome", true},
                     {"resume", "0f1E-2d"},
                     {"permissionMode", "acceptEdits"},
                     {"appendSystemPrompt", " be brief "},
                     {"mcpConfig", "{\"mcpServers\":{}}"},
                     {"model", "sonnet"},
                     {"allowedTools", {"Read", "mcp__webflow__update"}}});
  ASSERT_TRUE(id) << id.error();
  auto lines = f.sink->until_exit(true);

  auto starts = f.fake.starts();
  ASSERT_EQ(starts.size(), 1u);
  const json& start = starts[0];
  EXPECT_EQ(start["prompt"], prompt) << "the prompt reaches Claude unchanged";
  EXPECT_EQ(start["argv"],
            json({"-p", "--output-format", "stream-json", "--verbose", "--include-partial-messages",
                  "--chrome", "--resume", "0f1E-2d", "--permission-mode", "acceptEdits", "--model",
                  "sonnet", "--append-system-prompt", " be brief ", "--mcp-config",
                  "{\"mcpServers\":{}}", "--allowedTools", "Read", "mcp__webflow__update"}));
  EXPECT_EQ(fs::path(start["cwd"].get<std::string>()), f.dir / "data/claude");
  EXPECT_EQ(start["env"]["TARNWICK_SYNC"], "1");
  EXPECT_EQ(start["env"]["PATH"], f.fake.bin.string() + ":/usr/bin:/bin");

  // Standard output and standard error arrive through separate pipes, so their relative order is
  // not fixed; sorting the lines into two lists leaves an order that can be checked. `app.exit`
  // lands among the output types.
  std::vector<std::string> stderr_lines, stdout_types;
  for (const auto& l : lines) {
    json j = parse(l);
    if (j["type"] == "app.stderr")
      stderr_lines.push_back(l);
    else
      stdout_types.push_back(j["type"]);
  }
  EXPECT_EQ(stderr_lines, std::vector<std::string>{R"({"text":"warming up","type":"app.stderr"})"});
  ASSERT_GE(stdout_types.size(), 4u);
  EXPECT_EQ(stdout_types.front(), "system");
  EXPECT_EQ(stdout_types.back(), "app.exit");
  EXPECT_EQ(stdout_types[stdout_types.size() - 2], "result");
  EXPECT_NE(std::find(lines.begin(), lines.end(), R"({"code":3,"type":"app.exit"})"), lines.end());
  // Asked as soon as the exit line is in, so a run must have left the table by the time that line
  // is sent.
  EXPECT_EQ(live_runs(), 0u);
  EXPECT_EQ(stop_run(*id).error(), "that run has already finished");
}

TEST(ClaudeRun, ThousandsOfEventsAndAMegabyteLineInOrder) {
  for (bool partial : {false, true}) {
    RunFixture f(
        json{{"run", {{"events", 5000}, {"longLine", 1 << 20}, {"partialWrites", partial}}}});
    ASSERT_TRUE(f.start({{"prompt", "go"}}));
    auto lines = f.sink->until_exit();
    int next = 0;
    bool long_seen = false;
    for (const auto& l : lines) {
      json j = parse(l);
      if (j["type"] == "stream_event" && j["event"]["type"] == "content_block_delta") {
        // The running number catches a lost, repeated or swapped event: the first must read `part
        // 0 ` and the last `part 4999 `.
        EXPECT_EQ(j["event"]["delta"]["text"], "part " + std::to_string(next) + " ");
        ++next;
      }
      if (j["type"] == "assistant" && l.size() > (1u << 20)) {
        EXPECT_EQ(j["message"]["content"][0]["text"].get<std::string>().size(), 1u << 20);
        long_seen = true;
      }
    }
    EXPECT_EQ(next, 5000) << "partial writes: " << partial;
    EXPECT_TRUE(long_seen);
    EXPECT_EQ(lines.back(), R"({"code":0,"type":"app.exit"})");
  }
}

TEST(ClaudeRun, CrashAndInvalidUtf8EndTheReport) {
  {
    RunFixture f(json{{"run", {{"crashAt", 2}}}});
    ASSERT_TRUE(f.start({{"prompt", "go"}}));
    auto lines = f.sink->until_exit();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.back(), R"({"code":null,"type":"app.exit"})");
  }
  {
    RunFixture f(json{{"run", {{"invalidUtf8At", 1}}}});
    ASSERT_TRUE(f.start({{"prompt", "go"}}));
    std::vector<std::string> types;
    for (const auto& l : f.sink->until_exit()) types.push_back(parse(l)["type"]);
    // The line with the bad bytes is itself withheld, yet the exit is still reported.
    EXPECT_EQ(types, (std::vector<std::string>{"system", "app.exit"}))
        << "nothing after the invalid line";
  }
}

TEST(ClaudeRun, StopEndsTheProgramAndItsChildren) {
  RunFixture f(json{{"run", {{"hang", true}, {"child", true}}}});
  auto id = f.start({{"prompt", "wait"}});
  ASSERT_TRUE(id) << id.error();
  ASSERT_TRUE(f.sink->wait([](const auto& m) { return m.size() >= 4; }));
  auto starts = f.fake.starts();
  ASSERT_EQ(starts.size(), 1u);
  long pid = starts[0]["pid"], child = starts[0]["child"];
  EXPECT_TRUE(alive(pid));
  EXPECT_TRUE(alive(child));
  EXPECT_EQ(live_runs(), 1u);

  ASSERT_TRUE(stop_run(*id));
  auto lines = f.sink->until_exit();
  EXPECT_EQ(lines.back(), R"({"code":null,"type":"app.exit"})");
  // The child belongs to the fake, not to the run's reader, so the reader does not reap it and it
  // may go a little after the exit line. The loop allows 1000 rounds of 10 ms, about 10 s, before
  // the check fails.
  for (int i = 0; i < 1000 && alive(child); ++i) ::usleep(10000);
  EXPECT_FALSE(alive(pid));
  EXPECT_FALSE(alive(child)) << "the signal reaches the whole group";
  EXPECT_EQ(stop_run(*id).error(), "that run has already finished");
  EXPECT_EQ(stop_run(999999).error(), "that run has already finished");
}

TEST(ClaudeRun, FailedPromptWriteEndsTheProgram) {
  RunFixture f(json{{"run", {{"closeStdin", true}, {"closeStdinHoldMs", 30000}}}});
  // 4 MiB is far more than a pipe holds by default, so `start` is still writing when the fake
  // closes its input and the write fails. A small prompt could fit in the pipe and succeed
  // unnoticed.
  auto id = f.start({{"prompt", std::string(4 << 20, 'p')}});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error(), "couldn't write the prompt: Broken pipe");
  auto starts = f.fake.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_FALSE(alive(starts[0]["pid"].get<long>())) << "ended and reaped before the answer";
  EXPECT_EQ(live_runs(), 0u);
}

TEST(ClaudeRun, StopAllEndsEveryRun) {
  RunFixture a(json{{"run", {{"hang", true}}}}), b(json{{"run", {{"hang", true}}}});
  ASSERT_TRUE(a.start({{"prompt", "one"}}));
  ASSERT_TRUE(b.start({{"prompt", "two"}}));
  ASSERT_TRUE(a.sink->wait([](const auto& m) { return !m.empty(); }));
  ASSERT_TRUE(b.sink->wait([](const auto& m) { return !m.empty(); }));
  stop_all_runs();
  EXPECT_EQ(a.sink->until_exit().back(), R"({"code":null,"type":"app.exit"})");
  EXPECT_EQ(b.sink->until_exit().back(), R"({"code":null,"type":"app.exit"})");
  EXPECT_EQ(live_runs(), 0u);
}

TEST(ClaudeRun, ATableThatGoesEndsItsRunsAndJoinsTheirReaders) {
  // A run still writing as fast as it can, with a descendant that left its
  // group and holds its outputs open: the table's end must neither wait for
  // that descendant nor leave a reader behind that reports to it later.
  TempDir dir;
  fs::path program = dir / "claude";
  // `setsid` gives the sleeper a session and group of its own, out of reach of a signal to the
  // run's group, while it keeps the inherited output pipes. The first line reports `$$`, the
  // shell, and `$!`, the sleeper. The loop then writes to both outputs without end.
  write_file(program,
             "#!/bin/sh\n"
             "setsid sleep 30 &\n"
             "echo \"{\\\"type\\\":\\\"pids\\\",\\\"self\\\":$$,\\\"holder\\\":$!}\"\n"
             "while :; do echo '{\"type\":\"tick\"}'; echo tock >&2; done\n");
  fs::permissions(program, fs::perms::owner_all);
  RunOptions options{program.string(), std::string("/usr/bin:/bin"), dir / "data",
                     current_environment()};
  auto sink = std::make_shared<Collector>();
  {
    RunTable table;
    RunRequest request;
    request.prompt = "write";
    auto id = table.start(request, shell::Channel(sink, 1), options);
    ASSERT_TRUE(id) << id.error();
    // 200 lines in, the reader is in the middle of steady traffic when the block ends and the
    // destructor runs.
    ASSERT_TRUE(sink->wait([](const auto& m) { return m.size() >= 200; }));
    EXPECT_EQ(table.live(), 1u);
  }
  auto lines = sink->until_exit(true);
  json pids = json::parse(lines.front());
  ASSERT_EQ(pids["type"], "pids");
  EXPECT_FALSE(alive(pids["self"].get<long>()));
  EXPECT_EQ(lines.back(), R"({"code":null,"type":"app.exit"})")
      << "the exit is the reader's last word, sent before the table went";
  ::kill(pids["holder"].get<pid_t>(), SIGKILL);
}

TEST(ClaudeRun, CommandsRefuseBadArguments) {
  auto sink = std::make_shared<Collector>();
  auto channels = [sink](uint64_t id) { return shell::Channel(sink, id); };
  json channel = {{"__channel__", 5}};

  shell::Args null_chrome("claude_run", {{"request", {{"chrome", nullptr}}}, {"onEvent", channel}},
                          channels);
  auto refused = run_command(null_chrome, {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("`chrome`"), std::string::npos) << refused.error();

  // An empty request would also fail for its prompt; the complaint about `onEvent` shows that the
  // channel is looked up before the run is started.
  shell::Args no_channel("claude_run", {{"request", json::object()}}, channels);
  auto no_events = run_command(no_channel, {});
  ASSERT_FALSE(no_events);
  EXPECT_NE(no_events.error().find("`onEvent`"), std::string::npos) << no_events.error();

  // -1 cannot be an unsigned id and is refused as an argument. 4000000000 is above the signed
  // 32-bit limit but below 4294967295, so it is a valid id that simply names no run.
  shell::Args bad_id("claude_stop", {{"id", -1}});
  EXPECT_FALSE(stop_command(bad_id, {}));
  shell::Args unknown("claude_stop", {{"id", 4000000000u}});
  EXPECT_EQ(stop_command(unknown, {}).error(), "that run has already finished");
}

TEST(ClaudeRun, AppLines) {
  EXPECT_EQ(app_line("app.exit", {{"code", nullptr}}), R"({"code":null,"type":"app.exit"})");
  // Keys are written in alphabetical order, not the order given, and a `type` among the extra
  // values replaces the one passed first.
  EXPECT_EQ(app_line("app.stderr", {{"text", "a \"b\""}, {"type", "replaced"}}),
            R"({"text":"a \"b\"","type":"replaced"})");
}

}  // namespace
}  // namespace studio::claude
