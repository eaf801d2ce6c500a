#include "app/main/hooks.h"

#include "app/claude/run.h"
#include "app/main/dispatcher.h"
#include "app/main/signin.h"
#include "app/review/slot.h"
#include "app/terminal/pty.h"
#include "shell/runtime.h"

namespace studio {

bool is_secondary_window(std::string_view label) {
  return label == "chat" || is_sign_in_label(label);
}

void reopen(shell::Shell& app) {
  if (app.has_window("main")) {
    (void)app.show("main");
    (void)app.focus("main");
  }
  app.emit("app-reopen", nullptr);
}

namespace {

// Ends what pages started: terminal panes on a reload of the main page; at
// exit the review browser first, then the panes and the headless runs.
void on_main_page_load() { pty::close_all(); }
void on_exit() {
  iterate::shutdown();
  pty::close_all();
  claude::stop_all_runs();
}

}  // namespace

shell::Hooks program_hooks(shell::Runtime& runtime) {
  shell::Hooks hooks;
  hooks.second_instance = [](const std::vector<std::string>&, const std::string&) {
    if (shell::Shell* app = shell::Shell::current()) reopen(*app);
  };
  hooks.setup = []() -> std::expected<void, std::string> { return {}; };
  hooks.page_load_started = [](const std::string& label) {
    if (label == "main") on_main_page_load();
  };
  hooks.window_event = [](const std::string& label, shell::WindowEvent event) {
    if (label != "main" || event != shell::WindowEvent::destroyed) return;
    shell::Shell* app = shell::Shell::current();
    if (!app) return;
    for (const std::string& other : app->window_labels())
      if (is_secondary_window(other)) (void)app->destroy(other);
  };
  hooks.command = [&runtime](shell::PageCall& call) {
    return dispatch(runtime, call.name, shell::Args(call.name, std::move(call.args), call.channels),
                    call.context, call.answer);
  };
  hooks.run_event = [](const shell::RunEvent& event) {
    shell::Shell* app = shell::Shell::current();
    if (!app) return;
    if (event.kind == shell::RunEvent::Kind::exit) return on_exit();
    bool visible = event.has_visible_windows;
    if (auto main_visible = app->is_visible("main")) visible = visible && *main_visible;
    if (!visible) reopen(*app);
  };
  return hooks;
}

}  // namespace studio
