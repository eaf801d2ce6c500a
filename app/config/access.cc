/*
 * Holds the grants of page operations as a fixed table and answers whether a call may go ahead and
 * with which scope entries. A check runs from the operation's name to its grants, keeps those for
 * the caller's window, and merges the records they number into one list with the path variables
 * replaced. Tables are built on first use and not changed afterwards, so the spans and pointers
 * handed out stay good. Record numbers double as positions in the list, which ties the operation
 * table to the order in which the records are pushed.
 */
#include "app/config/access.h"

#include <algorithm>

namespace studio::access {

namespace {

using shell::json;

// The label that both `op` helpers put into their grants; `check` compares it with the caller's
// window, so another window's own page finds no matching grant.
constexpr std::string_view kMain = "main";

// Makes one grant without a record: the operation passes `check` from the main window and comes
// back with an empty scope set.
GrantedOperation op(std::string_view name) { return {name, {{kMain, std::nullopt}}}; }

// One grant per listed record; `std::nullopt` for a grant without a record.
GrantedOperation op(std::string_view name, std::initializer_list<std::optional<int>> records) {
  // The grants keep the order of the given numbers, and `check` walks them in that order, so it
  // also decides the order of the merged allow list.
  GrantedOperation g{name, {}};
  for (auto r : records) g.grants.push_back({kMain, r});
  return g;
}

// The reference is to a function-local static, initialised once even when threads race for the
// first call. `find_operation` hands out pointers into it, so the vector must not be changed after
// it is built.
const std::vector<GrantedOperation>& table() {
  // A name must stand here once: `find_operation` stops at the first match, so the grants of a
  // second row with the same name would have no effect. The names are views of string literals and
  // need no owner.
  static const std::vector<GrantedOperation> ops = {
      // application
      op("app.name"),
      op("app.version"),
      op("app.identifier"),
      op("app.bundle_type"),
      op("app.shell_version"),
      op("app.supports_multiple_windows"),
      op("app.listen"),
      op("app.unlisten"),
      op("app.set_dock_visibility"),
      // deep links
      op("deep_link.get_current"),
      op("deep_link.is_registered"),
      // events
      op("event.listen"),
      op("event.unlisten"),
      op("event.emit"),
      op("event.emit_to"),
      // files
      op("fs.exists", {16, 17}),
      op("fs.stat", {16, 17}),
      op("fs.lstat", {16, 17}),
      op("fs.fstat", {16, 17}),
      op("fs.read_dir", {16, 17}),
      op("fs.open", {14, 16}),
      op("fs.read", {16}),
      op("fs.seek", {16}),
      op("fs.read_file", {16}),
      op("fs.read_text_file", {16}),
      op("fs.sha256", {16}),
      op("fs.read_text_file_lines", {16}),
      op("fs.read_text_file_lines_next", {16}),
      op("fs.watch", {16}),
      op("fs.unwatch", {16}),
      op("fs.mkdir", {6}),
      op("fs.create", {7}),
      op("fs.copy_file", {8}),
      op("fs.remove", {9}),
      op("fs.rename", {10}),
      op("fs.truncate", {11}),
      op("fs.ftruncate", {12}),
      op("fs.write", {13, 14}),
      op("fs.write_file", {14}),
      op("fs.write_text_file", {15}),
      // HTTP
      op("http.fetch", {1}),
      op("http.fetch_cancel", {2}),
      op("http.fetch_send", {3}),
      op("http.fetch_read_body", {4}),
      op("http.fetch_cancel_body", {5}),
      // images
      op("image.new"),
      op("image.from_bytes"),
      op("image.from_path"),
      op("image.rgba"),
      op("image.size"),
      // menus
      op("menu.new"),
      op("menu.create_default"),
      op("menu.append"),
      op("menu.prepend"),
      op("menu.insert"),
      op("menu.remove"),
      op("menu.remove_at"),
      op("menu.items"),
      op("menu.get"),
      op("menu.popup"),
      op("menu.set_as_app_menu"),
      op("menu.set_as_window_menu"),
      op("menu.set_as_windows_menu"),
      op("menu.set_as_help_menu"),
      op("menu.text"),
      op("menu.set_text"),
      op("menu.is_enabled"),
      op("menu.set_enabled"),
      op("menu.set_accelerator"),
      op("menu.is_checked"),
      op("menu.set_checked"),
      op("menu.set_icon"),
      // notifications
      op("notification.is_permission_granted"),
      op("notification.request_permission"),
      op("notification.check_permissions"),
      op("notification.permission_state"),
      op("notification.notify"),
      op("notification.show"),
      op("notification.batch"),
      op("notification.cancel"),
      op("notification.get_pending"),
      op("notification.get_active"),
      op("notification.remove_active"),
      op("notification.register_action_types"),
      op("notification.create_channel"),
      op("notification.delete_channel"),
      op("notification.list_channels"),
      op("notification.listen"),
      op("notification.unlisten"),
      // opener
      op("opener.open_path", {19}),
      op("opener.open_url", {20, std::nullopt}),
      op("opener.reveal_item_in_dir", {18, std::nullopt}),
      // OS information
      op("os.arch"),
      op("os.hostname"),
      op("os.type"),
      op("os.platform"),
      // paths
      op("path.resolve_directory"),
      op("path.resolve"),
      op("path.normalize"),
      op("path.join"),
      op("path.dirname"),
      op("path.extname"),
      op("path.basename"),
      op("path.is_absolute"),
      // process
      op("process.exit"),
      op("process.restart"),
      // resources
      op("resource.close"),
      // menu-bar icon
      op("tray.new"),
      op("tray.get_by_id"),
      op("tray.remove_by_id"),
      op("tray.set_icon"),
      op("tray.set_menu"),
      op("tray.set_tooltip"),
      op("tray.set_title"),
      op("tray.set_visible"),
      op("tray.set_temp_dir_path"),
      op("tray.set_icon_as_template"),
      op("tray.set_icon_with_as_template"),
      op("tray.set_show_menu_on_left_click"),
      // whether a tray host shows the icon (auto-sync hides the window only then)
      op("tray.is_hosted"),
      // self-update
      op("updater.check"),
      op("updater.download"),
      op("updater.install"),
      op("updater.download_and_install"),
      // secrets (account and site tokens) in the system keyring, never in a
      // store file the pages can read
      op("secret.get"),
      op("secret.set"),
      op("secret.delete"),
      op("secret.list"),
      // window: queries
      op("window.get_all"),
      op("window.title"),
      op("window.theme"),
      op("window.scale_factor"),
      op("window.inner_position"),
      op("window.outer_position"),
      op("window.inner_size"),
      op("window.outer_size"),
      op("window.is_fullscreen"),
      op("window.is_minimized"),
      op("window.is_maximized"),
      op("window.is_focused"),
      op("window.is_decorated"),
      op("window.is_resizable"),
      op("window.is_maximizable"),
      op("window.is_minimizable"),
      op("window.is_closable"),
      op("window.is_visible"),
      op("window.is_enabled"),
      op("window.is_always_on_top"),
      op("window.current_monitor"),
      op("window.primary_monitor"),
      op("window.monitor_from_point"),
      op("window.available_monitors"),
      op("window.cursor_position"),
      op("window.activity_name"),
      op("window.scene_identifier"),
      // window: actions
      op("window.show"),
      op("window.hide"),
      op("window.close"),
      op("window.minimize"),
      op("window.maximize"),
      op("window.set_focus"),
      op("window.set_title"),
      op("window.start_dragging"),
      op("window.toggle_maximize"),
  };
  return ops;
}

// The six patterns of the application's folders and the Studio folder.
std::vector<json> workspace() {
  // The last two patterns are there for hidden names below the Studio folder, which a plain `**`
  // does not match: one for the hidden entry itself, one for what lies inside a hidden folder.
  // Entries are returned with their variables in place; `expand` replaces them later.
  std::vector<json> out;
  for (const char* p :
       {"$APPDATA/**", "$RESOURCE/**", "$HOME/Tarnwick Studio", "$HOME/Tarnwick Studio/**",
        "$HOME/Tarnwick Studio/**/.*", "$HOME/Tarnwick Studio/**/.*/**"})
    out.push_back({{"path", p}});
  return out;
}

// Record n must sit at index n - 1, because `check` finds it by position and does not look at
// `number`. Push new records at the end with the next number; one inserted in between would shift
// the scopes of the operations that refer to later ones.
const std::vector<ScopeRecord>& records() {
  static const std::vector<ScopeRecord> list = [] {
    std::vector<ScopeRecord> r;
    // Records 1 to 5 are alike, and so are 6 to 17. An operation granted 16 and 17 therefore
    // collects twelve entries, of which `add_unique` keeps six.
    for (int n = 1; n <= 5; ++n) r.push_back({n, "http", {{{"url", "https://*"}}}});
    for (int n = 6; n <= 17; ++n) r.push_back({n, "fs", workspace()});
    // No wildcard matches a hidden name, so the app's own files (its logs and
    // backups, below ~/.local) are admitted by their folder.
    r.push_back({18, "opener", {{{"path", "/**"}}, {{"path", "$APPDATA/**"}}}});
    // The inner braces matter: `{{"app", ...}, {"path", ...}}` is one JSON object with two keys,
    // so this record has three entries, two of which tie a path to a named app. Splitting the
    // pairs would turn them into separate, wider entries.
    r.push_back({19,
                 "opener",
                 {{{"path", "/**"}},
                  {{"app", "Visual Studio Code"}, {"path", "$HOME/Tarnwick Studio/**"}},
                  {{"app", "code"}, {"path", "$HOME/Tarnwick Studio/**"}}}});
    // These entries have no "path", so `expand` passes them on unchanged, with `app` as the
    // boolean true instead of a program's name.
    r.push_back({20,
                 "opener",
                 {{{"app", true}, {"url", "https://*"}},
                  {{"app", true}, {"url", "http://localhost:*"}},
                  {{"app", true}, {"url", "http://127.0.0.1:*"}}}});
    return r;
  }();
  return list;
}

std::vector<json> global_entries(std::string_view facility) {
  std::vector<json> out;
  if (facility == "fs") {
    out = workspace();
    for (const char* p : {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA",
                          "$APPLOCALDATA/**", "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**",
                          "$RESOURCE", "$RESOURCE/**"})
      out.push_back({{"path", p}});
  } else if (facility == "opener") {
    for (const char* u : {"mailto:*", "tel:*", "http://*", "https://*"})
      out.push_back({{"url", u}});
  }
  return out;
}

// An entry with its path variable replaced. Every pattern here names a known
// variable; an unknown one would be a fault in this file, and the entry then
// admits nothing.
json expand(json entry, const shell::PathVariables& variables) {
  // Entries with a "url" and no "path" go through untouched. The entry is taken by value, so
  // replacing its path leaves the shared record with its variables.
  if (entry.contains("path") && entry["path"].is_string()) {
    auto path = shell::expand_path_variables(entry["path"].get<std::string>(), variables);
    // The whole entry is dropped, not just its path: keeping an "app" or other key without the
    // path would leave an entry that no longer names a folder.
    if (!path) return json::object();
    entry["path"] = *path;
  }
  return entry;
}

// Keeps the first of equal entries and the order of arrival. Comparison is by JSON content and
// comes after expansion, so two variables that stand for the same folder also merge: with
// `$APPDATA` and `$APPLOCALDATA` equal, the fs list shrinks from sixteen entries to fourteen.
void add_unique(std::vector<json>& list, json entry) {
  if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(std::move(entry));
}

}  // namespace

std::span<const GrantedOperation> granted_operations() { return table(); }
std::span<const ScopeRecord> scope_records() { return records(); }

// Compares the full name, case included, and answers null for an unknown one. The pointer goes
// into the static table, so the caller must not free it.
const GrantedOperation* find_operation(std::string_view name) {
  for (const GrantedOperation& g : table())
    if (g.name == name) return &g;
  return nullptr;
}

std::string refusal(std::string_view name) {
  return "Command " + std::string(name) + " not allowed by ACL";
}

// The dot in the name decides which rule applies. The page's origin is tested before the table is
// searched, so a remote page gets the same refusal whether or not the operation exists.
std::expected<shell::ScopeSet, std::string> check(std::string_view operation, const Caller& caller,
                                                  const shell::PathVariables& variables) {
  // Own commands: any own page, no page from elsewhere.
  if (operation.find('.') == std::string_view::npos) {
    // Passing here does not mean the command exists: any name without a dot is let through from an
    // own page, and an unknown one is left to the dispatcher.
    if (caller.own_page) return shell::ScopeSet{};
    return std::unexpected(refusal(operation));
  }
  if (!caller.own_page) return std::unexpected(refusal(operation));
  const GrantedOperation* granted = find_operation(operation);
  if (!granted) return std::unexpected(refusal(operation));
  shell::ScopeSet scopes;
  // Needed because an empty scope set is a valid answer. `window.show` matches a grant without a
  // record and passes with no entries, whereas a caller from another window matches no grant and
  // must be refused.
  bool any = false;
  for (const Grant& g : granted->grants) {
    if (g.window != caller.window) continue;
    any = true;
    // A grant without a record admits the caller but adds nothing: `opener.open_url` has record 20
    // and such a grant, and ends up with the three entries of record 20.
    if (!g.scope) continue;
    // Numbers start at 1, so record 16 is read from index 15. `at` throws for a number beyond the
    // list, and for 0 too, since -1 becomes the largest `size_t`.
    const ScopeRecord& record = records().at(static_cast<size_t>(*g.scope - 1));
    for (const json& e : record.allow) add_unique(scopes.allow, expand(e, variables));
  }
  if (!any) return std::unexpected(refusal(operation));
  return scopes;
}

// The dot test must stay the same as in the overload above. The empty variables passed for an own
// command are harmless because that branch returns before any entry is expanded.
std::expected<shell::ScopeSet, std::string> check(std::string_view operation,
                                                  const Caller& caller) {
  // Own commands carry no scope: answer them without copying the folders.
  if (operation.find('.') == std::string_view::npos) return check(operation, caller, {});
  return check(operation, caller, shell::path_variables());
}

shell::ScopeSet global_scope(std::string_view facility, const shell::PathVariables& variables) {
  shell::ScopeSet scopes;
  for (json& e : global_entries(facility))
    add_unique(scopes.allow, expand(std::move(e), variables));
  // The review browser's profile folders are the browser's own: what the
  // browser finds there (its debugging port among it) is never the page's.
  if (facility == "fs")
    for (const char* p : {"$APPDATA/browser-profile-*", "$APPDATA/browser-profile-*/**"})
      add_unique(scopes.deny, expand(json{{"path", p}}, variables));
  return scopes;
}

shell::ScopeSet global_scope(std::string_view facility) {
  return global_scope(facility, shell::path_variables());
}

// The lambdas choose the overloads that fetch the process's own path variables at call time, so
// the rules can be handed over without capturing any state.
shell::AccessRules rules() {
  return {[](std::string_view operation, const Caller& caller) { return check(operation, caller); },
          [](std::string_view facility) { return global_scope(facility); }};
}

}  // namespace studio::access
