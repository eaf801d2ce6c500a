// Every facility operation the page can name, with its handler.
#include <vector>

#include "shell/app.h"
#include "shell/facilities/app_info.h"
#include "shell/facilities/deep_link.h"
#include "shell/facilities/events.h"
#include "shell/facilities/fs.h"
#include "shell/facilities/http.h"
#include "shell/facilities/notification.h"
#include "shell/facilities/opener.h"
#include "shell/facilities/path.h"
#include "shell/facilities/secret.h"
#include "shell/facilities/tray.h"
#include "shell/facilities/updater.h"
#include "shell/facilities/window.h"
#include "shell/facility.h"

namespace shell {

// The table is built on the first call, and C++ runs that initialisation once even if several
// threads arrive together. The span points into the static vector, which is const, so its entries
// do not move afterwards.
std::span<const Facility> facility_table() {
  static const std::vector<Facility> table = [] {
    // The `fs` handlers are stored directly because they take the answer callback themselves; the
    // event handlers return their Result and need `quick` around them.
    std::vector<Facility> t = {
        {"event.listen", quick(events::listen)},
        {"event.unlisten", quick(events::unlisten)},
        {"event.emit", quick(events::emit)},
        {"event.emit_to", quick(events::emit_to)},
        {"fs.read_text_file", fs::read_text_file},
        {"fs.read_file", fs::read_file},
        {"fs.write_text_file", fs::write_text_file},
        {"fs.write_file", fs::write_file},
        {"fs.exists", fs::exists},
        {"fs.mkdir", fs::mkdir},
        {"fs.read_dir", fs::read_dir},
        {"fs.remove", fs::remove},
        {"fs.stat", fs::stat},
        {"fs.lstat", fs::lstat},
        {"fs.rename", fs::rename},
        {"fs.copy_file", fs::copy_file},
        {"fs.truncate", fs::truncate},
        {"fs.sha256", fs::sha256},
        {"http.fetch", later(http_fetch)},
        {"http.fetch_cancel", later(http_fetch_cancel)},
        {"http.fetch_send", later(http_fetch_send)},
        {"http.fetch_read_body", later(http_fetch_read_body)},
        {"http.fetch_cancel_body", later(http_fetch_cancel_body)},
        {"path.resolve_directory", path::resolve_directory},
        {"path.resolve", path::resolve},
        {"path.normalize", path::normalize},
        {"path.join", path::join},
        {"path.dirname", path::dirname},
        {"path.extname", path::extname},
        {"path.basename", path::basename},
        {"path.is_absolute", path::is_absolute},
        {"updater.check", update::check},
        {"updater.download_and_install", later(update::download_and_install)},
    };
    // These groups keep their own tables, and their entries are copied in behind the ones above.
    // Names should stay unique across all of them: the lookup takes the first match, so a later
    // duplicate would never be reached.
    for (auto part : {window::facilities(), app_info::facilities(), deep_link::facilities(),
                      notification::facilities(), tray::facilities(), opener::facilities(),
                      secret::facilities()})
      t.insert(t.end(), part.begin(), part.end());
    return t;
  }();
  return table;
}

// Compares whole names, case included, one after another. The pointer leads into the static table,
// so the caller does not own it; an unknown name gives null.
const Facility* find_facility(std::string_view name) {
  for (const Facility& f : facility_table())
    if (f.name == name) return &f;
  return nullptr;
}

}  // namespace shell
