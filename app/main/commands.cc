// The program's command table: each native command's name, kind and handler.
#include <vector>

#include "app/claude/kept.h"
#include "app/claude/locate.h"
#include "app/claude/run.h"
#include "app/claude/status.h"
#include "app/deploy/commands.h"
#include "app/history/commands.h"
#include "app/main/chat.h"
#include "app/main/dispatcher.h"
#include "app/main/signin.h"
#include "app/review/browser/find.h"
#include "app/review/page.h"
#include "app/review/start.h"
#include "app/terminal/pty.h"
#include "app/workspace/commands.h"

namespace studio {

// Commands that only the test program carries (test_commands.cc).
std::span<const Command> test_commands();

// The table is built on the first call and lives until the program ends. The span, the pointers
// from find_command and the calls that dispatch has queued all point into this one vector, so its
// entries must not move or change once it is built. The static's initialisation is safe when
// several threads make the first call together.
std::span<const Command> command_table() {
  static const std::vector<Command> table = [] {
    // The values fill Command's fields in order: name, kind, `run`, `start`. An async entry
    // therefore puts nullptr in `run` and its handler fourth; the others leave `start` empty. The
    // kind decides which of the two dispatch calls and where: "git_log" goes to the blocking pool,
    // "claude_run" to a worker, and "pty_write" runs on the caller's thread, holding it up until
    // done. A kind that doesn't match the filled field would call an empty function, which throws.
    std::vector<Command> t = {
        {"open_chat", Kind::quick, &open_chat},
        {"sign_in_window", Kind::quick, &sign_in_window},
        {"sign_in_window_close", Kind::quick, &sign_in_window_close},
        {"pty_open", Kind::quick, &pty::open},
        {"pty_write", Kind::quick, &pty::write},
        {"pty_resize", Kind::quick, &pty::resize},
        {"pty_ack", Kind::quick, &pty::ack},
        {"pty_close", Kind::quick, &pty::close},
        {"claude_run", Kind::task, &claude::run_command},
        {"claude_stop", Kind::quick, &claude::stop_command},
        {"claude_status", Kind::blocking, &claude::status_command},
        {"claude_kept", Kind::blocking, &claude::kept_command},
        {"tool_path", Kind::blocking, &claude::tool_path_command},
        {"script_trash", Kind::quick, &scripts::script_trash},
        {"workspace_migrate", Kind::quick, &scripts::workspace_migrate},
        {"note_trash", Kind::quick, &scripts::note_trash},
        {"browser_status", Kind::quick, &browser::browser_status},
        {"iterate_start", Kind::async, nullptr, &iterate::iterate_start},
        {"iterate_eval", Kind::async, nullptr, &iterate::iterate_eval},
        {"iterate_navigate", Kind::async, nullptr, &iterate::iterate_navigate},
        {"iterate_screenshot", Kind::async, nullptr, &iterate::iterate_screenshot},
        {"iterate_viewport", Kind::async, nullptr, &iterate::iterate_viewport},
        {"iterate_front", Kind::async, nullptr, &iterate::iterate_front},
        {"iterate_stop", Kind::async, nullptr, &iterate::iterate_stop},
        {"git_status_dirty", Kind::blocking, &git::git_status_dirty},
        {"git_init_commit", Kind::blocking, &git::git_init_commit},
        {"git_commit_all", Kind::blocking, &git::git_commit_all},
        {"git_log", Kind::blocking, &git::git_log},
        {"git_revert", Kind::blocking, &git::git_revert},
        {"git_push", Kind::blocking, &git::git_push},
        {"gh_status", Kind::blocking, &git::gh_status},
        {"gh_repo_create", Kind::blocking, &git::gh_repo_create},
        {"wrangler_whoami", Kind::blocking, &deploy::wrangler_whoami},
        {"wrangler_deployments", Kind::blocking, &deploy::wrangler_deployments},
        {"wrangler_secret_put", Kind::blocking, &deploy::wrangler_secret_put},
    };
    // These come last, and find_command returns the first match, so an extra command that reused a
    // name from above would not be reached.
    for (const Command& c : test_commands()) t.push_back(c);
    return t;
  }();
  return table;
}

}  // namespace studio
