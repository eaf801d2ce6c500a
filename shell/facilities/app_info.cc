#include "shell/facilities/app_info.h"

#include <glib.h>
#include <sys/utsname.h>

#include <limits>
#include <vector>

#include "app-config/context.h"
#include "shell/app.h"
#include "shell/facilities/events.h"

namespace shell::app_info {

namespace {

void name(Shell& shell, const Args&, const FacilityCall&, FacilityAnswer answer) {
  answer(json(shell.context().config.product_name));
}
void version(Shell& shell, const Args&, const FacilityCall&, FacilityAnswer answer) {
  answer(json(shell.context().config.version));
}
void identifier(Shell& shell, const Args&, const FacilityCall&, FacilityAnswer answer) {
  answer(json(shell.context().config.identifier));
}
// The program cannot tell how it was packaged: no answer rather than a guess.
void bundle_type(Shell&, const Args&, const FacilityCall&, FacilityAnswer answer) {
  answer(json(nullptr));
}
void shell_version(Shell&, const Args&, const FacilityCall&, FacilityAnswer answer) {
  answer(json(kShellVersion));
}
void supports_multiple_windows(Shell&, const Args&, const FacilityCall&, FacilityAnswer answer) {
  answer(json(true));
}

void set_dock_visibility(Shell&, const Args& args, const FacilityCall&, FacilityAnswer answer) {
  auto visible = args.boolean("visible");
  if (!visible) return answer(std::unexpected(visible.error()));
  answer(json(nullptr));
}

void os_arch(Shell&, const Args&, const FacilityCall&, FacilityAnswer answer) { answer(json(arch())); }
void os_hostname(Shell&, const Args&, const FacilityCall&, FacilityAnswer answer) {
  answer(json(g_get_host_name()));
}
void os_type(Shell&, const Args&, const FacilityCall&, FacilityAnswer answer) { answer(json("linux")); }
void os_platform(Shell&, const Args&, const FacilityCall&, FacilityAnswer answer) {
  answer(json("linux"));
}

// The answer goes out first; the loop ends on its next turn.
void process_exit(Shell& shell, const Args& args, const FacilityCall&, FacilityAnswer answer) {
  auto code = args.opt_i64("code");
  if (!code) return answer(std::unexpected(code.error()));
  int64_t c = code->value_or(0);
  if (c < std::numeric_limits<int32_t>::min() || c > std::numeric_limits<int32_t>::max())
    return answer(std::unexpected(args.error("code", "a 32-bit exit code")));
  answer(json(nullptr));
  auto* job = new std::pair<Shell*, int>(&shell, static_cast<int>(c));
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        auto* j = static_cast<std::pair<Shell*, int>*>(p);
        if (Shell::current() == j->first) j->first->quit(j->second);
        return G_SOURCE_REMOVE;
      },
      job, [](gpointer p) { delete static_cast<std::pair<Shell*, int>*>(p); });
}

void process_restart(Shell& shell, const Args&, const FacilityCall&, FacilityAnswer answer) {
  answer(json(nullptr));
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        auto* s = static_cast<Shell*>(p);
        if (Shell::current() == s) s->restart();
        return G_SOURCE_REMOVE;
      },
      &shell, nullptr);
}

}  // namespace

std::string arch() {
  struct utsname u {};
  if (uname(&u) != 0) return "unknown";
  std::string m = u.machine;
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  if (m.size() == 4 && m[0] == 'i' && m.substr(2) == "86") return "x86";
  if (m.starts_with("armv")) return "arm";
  return m;
}

std::span<const Facility> facilities() {
  static const std::vector<Facility> table = {
      {"app.name", name},
      {"app.version", version},
      {"app.identifier", identifier},
      {"app.bundle_type", bundle_type},
      {"app.shell_version", shell_version},
      {"app.supports_multiple_windows", supports_multiple_windows},
      {"app.listen", events::listen},
      {"app.unlisten", events::unlisten},
      {"app.set_dock_visibility", set_dock_visibility},
      {"os.arch", os_arch},
      {"os.hostname", os_hostname},
      {"os.type", os_type},
      {"os.platform", os_platform},
      {"process.exit", process_exit},
      {"process.restart", process_restart},
  };
  return table;
}

}  // namespace shell::app_info
