/*
 * Answers the page's questions about the application and the computer, and ends or restarts the
 * program on request. The handlers return their Result at once and `quick` adapts them for the
 * table. Exit and restart only queue work on the GLib main loop, so their answer is returned
 * before the shell is told to stop.
 */
#include "shell/facilities/app_info.h"

#include <glib.h>
#include <sys/utsname.h>

#include <limits>
#include <vector>

#include "shell/app.h"
#include "shell/config.h"
#include "shell/facilities/events.h"

namespace shell::app_info {

namespace {

Result name(Shell& shell, const Args&, const FacilityCall&) {
  return json(shell.context().config.product_name);
}
Result version(Shell& shell, const Args&, const FacilityCall&) {
  return json(shell.context().config.version);
}
Result identifier(Shell& shell, const Args&, const FacilityCall&) {
  return json(shell.context().config.identifier);
}
// The program cannot tell how it was packaged: no answer rather than a guess.
Result bundle_type(Shell&, const Args&, const FacilityCall&) { return json(nullptr); }
Result shell_version(Shell&, const Args&, const FacilityCall&) { return json(kShellVersion); }
Result supports_multiple_windows(Shell&, const Args&, const FacilityCall&) { return json(true); }

Result set_dock_visibility(Shell&, const Args& args, const FacilityCall&) {
  // The argument is still checked, although nothing is done with it.
  SHELL_CHECK(args.boolean("visible"));
  return json(nullptr);
}

Result os_arch(Shell&, const Args&, const FacilityCall&) { return json(arch()); }
Result os_hostname(Shell&, const Args&, const FacilityCall&) { return json(g_get_host_name()); }
Result os_type(Shell&, const Args&, const FacilityCall&) { return json("linux"); }
Result os_platform(Shell&, const Args&, const FacilityCall&) { return json("linux"); }

// The answer goes out first; the loop ends on a later turn.
Result process_exit(Shell& shell, const Args& args, const FacilityCall&) {
  SHELL_TRY(code, args.opt_i64("code"));
  int64_t c = code.value_or(0);
  // The range is tested before the cast to `int`, which would otherwise change the number:
  // 2147483648 is refused, not turned into a negative code.
  if (c < std::numeric_limits<int32_t>::min() || c > std::numeric_limits<int32_t>::max())
    return std::unexpected(args.error("code", "a 32-bit exit code"));
  // The pair outlives this call, so it lives on the heap. GLib owns it from here and deletes it
  // through the last argument once the source is removed.
  auto* job = new std::pair<Shell*, int>(&shell, static_cast<int>(c));
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<std::pair<Shell*, int>*>(p);
        // The shell may have gone by the time this runs. The stored pointer is compared before it
        // is used, so a shell that is no longer current is left alone.
        if (Shell::current() == j->first) j->first->quit(j->second);
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::pair<Shell*, int>*>(p); });
  return json(nullptr);
}

Result process_restart(Shell& shell, const Args&, const FacilityCall&) {
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Shell*>(p);
        if (Shell::current() == s) s->restart();
        return G_SOURCE_REMOVE;
      },
      &shell, nullptr);
  return json(nullptr);
}

}  // namespace

std::string arch() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  // Covers i386 to i686: "i686" has four characters, starts with `i` and ends in "86".
  if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return "x86";
  if (m.starts_with("armv")) return "arm";
  return m;
}

std::span<const Facility> facilities() {
  // The table is static because the returned span only refers to it.
  static const std::vector<Facility> table = {
      {"app.name", quick(name)},
      {"app.version", quick(version)},
      {"app.identifier", quick(identifier)},
      {"app.bundle_type", quick(bundle_type)},
      {"app.shell_version", quick(shell_version)},
      {"app.supports_multiple_windows", quick(supports_multiple_windows)},
      {"app.listen", quick(events::listen)},
      {"app.unlisten", quick(events::unlisten)},
      {"app.set_dock_visibility", quick(set_dock_visibility)},
      {"os.arch", quick(os_arch)},
      {"os.hostname", quick(os_hostname)},
      {"os.type", quick(os_type)},
      {"os.platform", quick(os_platform)},
      {"process.exit", quick(process_exit)},
      {"process.restart", quick(process_restart)},
  };
  return table;
}

}  // namespace shell::app_info
