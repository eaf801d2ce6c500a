// Commands of the test program only: they let the end-to-end tests exercise
// the bridge (round trips on every kind, argument checks, channel floods)
// without depending on any feature command.
#include <thread>

#include "shell/app.h"
#include "src/main/dispatcher.h"

namespace studio {

namespace {

// An argument called "window" is overwritten by the calling context's own, since that member is
// set after the arguments are copied.
shell::Result echo(const shell::Args& args, const shell::CallContext& context) {
  shell::json out = args.raw();
  out["window"] = context.window;
  return out;
}

shell::Result echo_thread(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(value, args.u16("value"));
  std::hash<std::thread::id> h;
  // A thread id has no portable numeric form, so its hash stands in: two calls that answer
  // different hashes ran on different threads.
  return shell::json{{"value", value}, {"thread", h(std::this_thread::get_id())}};
}

shell::Result fail(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(message, args.text("message"));
  return std::unexpected(message);
}

shell::Result flood(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(count, args.u32("count"));
  SHELL_TRY(channel, args.channel("onMessage"));
  // Count and channel are captured by value because the detached thread can outlive this call and
  // its arguments. The count may be answered before, between or after the messages: 3 sends 0, 1,
  // 2 and then "done", while 0 sends only "done".
  std::thread([count, channel] {
    for (uint32_t i = 0; i < count; ++i) channel.send(i);
    channel.send("done");
  }).detach();
  return shell::json(count);
}

shell::Result windows(const shell::Args&, const shell::CallContext&) {
  shell::Shell* app = shell::Shell::current();
  // Without a shell this answers an empty list, where window_action fails.
  return app ? shell::json(app->window_labels()) : shell::json::array();
}

shell::Result window_action(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(label, args.text("label"));
  SHELL_TRY(action, args.text("action"));
  shell::Shell* app = shell::Shell::current();
  if (!app) return std::unexpected("no shell");
  std::expected<void, std::string> r;
  if (action == "show") r = app->show(label);
  else if (action == "hide") r = app->hide(label);
  else if (action == "close") r = app->close(label);
  else if (action == "visible") {
    // This action answers a boolean and returns here; the other three share r and answer null on
    // success.
    auto visible = app->is_visible(label);
    if (!visible) return std::unexpected(visible.error());
    return shell::json(*visible);
  } else return std::unexpected(args.error("action", "show, hide, close or visible"));
  if (!r) return std::unexpected(r.error());
  return nullptr;
}

}  // namespace

std::span<const Command> test_commands() {
  // Static, because the returned span only points at the array. One handler, echo_thread, is
  // listed under all three kinds used here, so their threads can be compared.
  static const Command commands[] = {
      {"test_echo", Kind::quick, echo},
      {"test_thread_quick", Kind::quick, echo_thread},
      {"test_thread_task", Kind::task, echo_thread},
      {"test_thread_blocking", Kind::blocking, echo_thread},
      {"test_fail", Kind::task, fail},
      {"test_flood", Kind::quick, flood},
      {"test_windows", Kind::quick, windows},
      {"test_window", Kind::quick, window_action},
  };
  return commands;
}

}  // namespace studio
