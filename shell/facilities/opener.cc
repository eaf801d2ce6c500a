#include "shell/facilities/opener.h"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "shell/access.h"
#include "shell/app.h"
#include "shell/gobject.h"
#include "shell/paths.h"
#include "shell/process.h"
#include "shell/scope.h"
#include "shell/text.h"

namespace shell::opener {

namespace {

// Whether the entry's `app` admits the named application (none: default).
bool app_admits(const json& entry, const std::optional<std::string>& app) {
  auto it = entry.find("app");
  if (it == entry.end() || it->is_null() || (it->is_boolean() && !it->get<bool>())) return !app;
  if (it->is_boolean()) return true;
  if (it->is_string()) return !app || it->get<std::string>() == *app;
  return false;
}

std::string with_app(const std::optional<std::string>& app) { return app ? " with " + *app : ""; }

template <typename Match>
bool any_entry(const std::vector<json>& entries, const char* key, Match&& match) {
  for (const json& e : entries) {
    auto it = e.find(key);
    if (it != e.end() && it->is_string() && match(e, it->get<std::string>())) return true;
  }
  return false;
}

// --- launching ---------------------------------------------------------------------

// The installed application that `name` names: its desktop entry id (with or
// without ".desktop"), its shown name, or its program's name. A path names
// nothing: the opener does not run files the page points at.
GRef<GAppInfo> installed_app(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos) return {};
  GObjectList all(g_app_info_get_all());
  GAppInfo* found = nullptr;
  for (GList* l = all.get(); l && !found; l = l->next) {
    GAppInfo* info = G_APP_INFO(l->data);
    std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
    const char* shown = g_app_info_get_name(info);
    const char* exe = g_app_info_get_executable(info);
    GStr base(exe ? g_path_get_basename(exe) : g_strdup(""));
    if (id == name || id == name + ".desktop" || (shown && name == shown) || name == base.get())
      found = info;
  }
  return GRef<GAppInfo>::ref(found);
}

std::expected<void, std::string> launch_with(const std::string& app, const std::string& uri,
                                             const std::string& what) {
  GRef<GAppInfo> info = installed_app(app);
  GErr error;
  if (info) {
    GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
    if (g_app_info_launch_uris(info.get(), &uris, nullptr, error.out())) return {};
    return std::unexpected("Could not open " + what + " with " + app + ": " + error.message());
  }
  // The named editor may be a program on PATH without a desktop entry.
  if (app == "code") {
    GStr program(g_find_program_in_path("code"));
    GStr path(g_filename_from_uri(uri.c_str(), nullptr, nullptr));
    if (program.get()[0] && path.get()[0]) {
      process::Spec spec;
      spec.program = program.get();
      spec.args = {path.get()};
      spec.out = process::Stream::given(STDOUT_FILENO);
      spec.err = process::Stream::given(STDERR_FILENO);
      auto launched = process::launch(spec);
      if (launched) return {};
      return std::unexpected("Could not open " + what + " with " + app + ": " + launched.error());
    }
  }
  return std::unexpected("There is no application " + app + ".");
}

std::expected<void, std::string> launch_default(const std::string& uri, const std::string& what) {
  GErr error;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, error.out())) return {};
  return std::unexpected("Could not open " + what + ": " + error.message());
}

std::string file_uri(const std::string& path) {
  GStr uri(g_filename_to_uri(path.c_str(), nullptr, nullptr));
  return uri.get();
}

std::expected<std::optional<std::string>, std::string> app_arg(const Args& args) {
  return args.opt_text("with");
}

// --- operations --------------------------------------------------------------------

Result open_url(Shell&, const Args& args, const FacilityCall& call) {
  SHELL_TRY(url, args.text("url"));
  SHELL_TRY(app, app_arg(args));
  SHELL_CHECK(check_url(call.scopes, url, app));
  SHELL_CHECK(app ? launch_with(*app, url, url) : launch_default(url, url));
  return json(nullptr);
}

Result open_path(Shell&, const Args& args, const FacilityCall& call) {
  SHELL_TRY(raw, args.text("path"));
  SHELL_TRY(app, app_arg(args));
  SHELL_TRY(path, path_to_open(call.scopes, raw, app));
  if (!app) {
    SHELL_CHECK(refuse_program(path));
  }
  std::string uri = file_uri(path);
  SHELL_CHECK(app ? launch_with(*app, uri, path) : launch_default(uri, path));
  return json(nullptr);
}

// Shows the items in the file manager (org.freedesktop.FileManager1); where
// no file manager offers that, opens the folders that hold them.
std::expected<void, std::string> reveal_item_in_dir(Shell&, const Args& args,
                                                    const FacilityCall& call,
                                                    const FacilityAnswer& answer) {
  const json& raw = args.raw();
  auto it = raw.find("paths");
  if (it == raw.end() || !it->is_array() || it->empty())
    return std::unexpected(args.error("paths", "a list of paths"));
  std::vector<std::string> paths;
  for (const json& p : *it) {
    if (!p.is_string()) return std::unexpected(args.error("paths", "a list of paths"));
    SHELL_TRY(path, path_to_open(call.scopes, p.get<std::string>(), std::nullopt));
    paths.push_back(std::move(path));
  }
  GErr error;
  GRef<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  auto open_folders = [paths]() -> Result {
    std::set<std::string> folders;
    for (const std::string& p : paths)
      folders.insert(std::filesystem::path(p).parent_path().string());
    for (const std::string& f : folders) SHELL_CHECK(launch_default(file_uri(f), f));
    return json(nullptr);
  };
  if (!bus) {
    answer(open_folders());
    return {};
  }
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& p : paths) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
  auto* done = new std::function<void(bool)>([open_folders, answer](bool shown) {
    answer(shown ? Result(json(nullptr)) : open_folders());
  });
  g_dbus_connection_call(
      bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(@ass)", g_variant_builder_end(&uris), ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      10000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> finish(
            static_cast<std::function<void(bool)>*>(data));
        GOwned<GVariant, g_variant_unref> v(
            g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr));
        (*finish)(v != nullptr);
      },
      done);
  return {};
}

}  // namespace

std::expected<std::string, std::string> normal_path(const std::string& path) {
  if (path.find('\0') != std::string::npos)
    return std::unexpected("A path must not contain NUL characters.");
  if (path.empty() || path[0] != '/')
    return std::unexpected("The path " + path + " is not absolute.");
  return normalize_absolute(path);
}

std::expected<void, std::string> check_url(const ScopeSet& scopes, const std::string& url,
                                           const std::optional<std::string>& app) {
  if (!parse_url(url)) return std::unexpected("The address " + url + " is not a valid URL.");
  const ScopeSet global = global_scope("opener");
  auto matches = [&](const json& e, const std::string& pattern) {
    return address_matches(pattern, url) && app_admits(e, app);
  };
  auto denied = [&](const json&, const std::string& pattern) {
    return address_matches(pattern, url);
  };
  if (!any_entry(scopes.deny, "url", denied) && !any_entry(global.deny, "url", denied) &&
      (any_entry(scopes.allow, "url", matches) || any_entry(global.allow, "url", matches)))
    return {};
  return std::unexpected("Not allowed to open url " + url + with_app(app));
}

std::expected<void, std::string> check_path(const ScopeSet& scopes, const std::string& path,
                                            const std::optional<std::string>& app) {
  const ScopeSet global = global_scope("opener");
  auto matches = [&](const json& e, const std::string& pattern) {
    return path_matches(pattern, path) && app_admits(e, app);
  };
  auto denied = [&](const json&, const std::string& pattern) {
    return path_matches(pattern, path);
  };
  if (!any_entry(scopes.deny, "path", denied) && !any_entry(global.deny, "path", denied) &&
      (any_entry(scopes.allow, "path", matches) || any_entry(global.allow, "path", matches)))
    return {};
  return std::unexpected("Not allowed to open path " + path + with_app(app));
}

std::expected<std::string, std::string> path_to_open(const ScopeSet& scopes, const std::string& raw,
                                                     const std::optional<std::string>& app) {
  SHELL_TRY(path, normal_path(raw));
  SHELL_CHECK(check_path(scopes, path, app));
  SHELL_TRY(resolved, resolve_links(path, true));
  if (resolved != path && !check_path(scopes, resolved, app))
    return std::unexpected("Not allowed to open path " + path + with_app(app) + ": it leads to " +
                           resolved);
  struct stat st {};
  if (stat(resolved.c_str(), &st) != 0)
    return std::unexpected("There is no file or folder " + path + ".");
  return resolved;
}

std::expected<void, std::string> refuse_program(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0)
    return std::unexpected("There is no file or folder " + path + ".");
  if (!S_ISREG(st.st_mode)) return {};
  auto refused = [&path] {
    return std::unexpected("The file " + path + " is a program; it is not opened.");
  };
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return refused();
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GRef<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
  if (!type) return {};
  // The mime database files JSON under JavaScript, and so under the scripts
  // that are programs; JSON is data, which no desktop runs.
  if (g_content_type_is_a(type, "application/json")) return {};
  for (const char* program :
       {"application/x-executable", "application/x-sharedlib", "application/x-pie-executable",
        "application/x-desktop", "application/x-ms-dos-executable", "application/x-msdownload",
        "application/vnd.appimage"})
    if (g_content_type_is_a(type, program)) return refused();
  return {};
}

std::span<const Facility> facilities() {
  static const std::vector<Facility> table = {
      {"opener.open_url", quick(open_url)},
      {"opener.open_path", quick(open_path)},
      {"opener.reveal_item_in_dir", later(reveal_item_in_dir)},
  };
  return table;
}

}  // namespace shell::opener
