#include "shell/facilities/opener.h"

#include <fnmatch.h>
#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "shell/app.h"
#include "shell/gobject.h"
#include "shell/process.h"
#include "shell/scope.h"
#include "shell/text.h"

namespace shell::opener {

namespace {

std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> out;
  size_t at = 0;
  while (at <= path.size()) {
    size_t next = path.find('/', at);
    if (next == std::string_view::npos) next = path.size();
    if (next > at) out.push_back(path.substr(at, next - at));
    at = next + 1;
  }
  return out;
}

bool match_from(const std::vector<std::string_view>& pat, size_t p,
                const std::vector<std::string_view>& name, size_t n) {
  if (p == pat.size()) return n == name.size();
  if (pat[p] == "**") {
    // Zero levels, or one more level that is not hidden.
    if (match_from(pat, p + 1, name, n)) return true;
    return n < name.size() && !name[n].starts_with('.') && match_from(pat, p, name, n + 1);
  }
  if (n == name.size()) return false;
  std::string pc(pat[p]), nc(name[n]);
  if (fnmatch(pc.c_str(), nc.c_str(), FNM_PERIOD) != 0) return false;
  return match_from(pat, p + 1, name, n + 1);
}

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
  GList* all = g_app_info_get_all();
  GAppInfo* found = nullptr;
  for (GList* l = all; l && !found; l = l->next) {
    GAppInfo* info = G_APP_INFO(l->data);
    std::string id = g_app_info_get_id(info) ? g_app_info_get_id(info) : "";
    const char* shown = g_app_info_get_name(info);
    const char* exe = g_app_info_get_executable(info);
    GStr base(exe ? g_path_get_basename(exe) : g_strdup(""));
    if (id == name || id == name + ".desktop" || (shown && name == shown) || name == base.get())
      found = info;
  }
  if (found) g_object_ref(found);
  g_list_free_full(all, g_object_unref);
  return GRef<GAppInfo>(found);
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

void open_url(Shell&, const Args& args, const FacilityCall& call, FacilityAnswer answer) {
  auto url = args.text("url");
  if (!url) return answer(std::unexpected(url.error()));
  auto app = app_arg(args);
  if (!app) return answer(std::unexpected(app.error()));
  if (auto ok = check_url(call.scopes, *url, *app); !ok) return answer(std::unexpected(ok.error()));
  auto r = *app ? launch_with(**app, *url, *url) : launch_default(*url, *url);
  answer(r ? Result(json(nullptr)) : Result(std::unexpected(r.error())));
}

void open_path(Shell&, const Args& args, const FacilityCall& call, FacilityAnswer answer) {
  auto raw = args.text("path");
  if (!raw) return answer(std::unexpected(raw.error()));
  auto app = app_arg(args);
  if (!app) return answer(std::unexpected(app.error()));
  auto path = path_to_open(call.scopes, *raw, *app);
  if (!path) return answer(std::unexpected(path.error()));
  if (!*app) {
    if (auto ok = refuse_program(*path); !ok) return answer(std::unexpected(ok.error()));
  }
  std::string uri = file_uri(*path);
  auto r = *app ? launch_with(**app, uri, *path) : launch_default(uri, *path);
  answer(r ? Result(json(nullptr)) : Result(std::unexpected(r.error())));
}

// Shows the items in the file manager (org.freedesktop.FileManager1); where
// no file manager offers that, opens the folders that hold them.
void reveal_item_in_dir(Shell&, const Args& args, const FacilityCall& call, FacilityAnswer answer) {
  const json& raw = args.raw();
  auto it = raw.find("paths");
  if (it == raw.end() || !it->is_array() || it->empty())
    return answer(std::unexpected(args.error("paths", "a list of paths")));
  std::vector<std::string> paths;
  for (const json& p : *it) {
    if (!p.is_string()) return answer(std::unexpected(args.error("paths", "a list of paths")));
    auto path = path_to_open(call.scopes, p.get<std::string>(), std::nullopt);
    if (!path) return answer(std::unexpected(path.error()));
    paths.push_back(*path);
  }
  GErr error;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out());
  auto open_folders = [paths, answer] {
    std::set<std::string> folders;
    for (const std::string& p : paths) folders.insert(std::filesystem::path(p).parent_path().string());
    for (const std::string& f : folders) {
      if (auto r = launch_default(file_uri(f), f); !r) return answer(std::unexpected(r.error()));
    }
    answer(json(nullptr));
  };
  if (!bus) return open_folders();
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  for (const std::string& p : paths) g_variant_builder_add(&uris, "s", file_uri(p).c_str());
  auto* done = new std::function<void(bool)>([open_folders, answer](bool shown) {
    if (shown) answer(json(nullptr));
    else open_folders();
  });
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(@ass)", g_variant_builder_end(&uris), ""),
      nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
      [](GObject* source, GAsyncResult* res, gpointer data) {
        std::unique_ptr<std::function<void(bool)>> finish(static_cast<std::function<void(bool)>*>(data));
        GVariant* v = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, nullptr);
        if (v) g_variant_unref(v);
        (*finish)(v != nullptr);
      },
      done);
  g_object_unref(bus);
}

}  // namespace

const std::vector<json>& global_allow() {
  static const std::vector<json> list = {
      {{"url", "mailto:*"}}, {{"url", "tel:*"}}, {{"url", "http://*"}}, {{"url", "https://*"}}};
  return list;
}

bool url_matches(std::string_view pattern, const std::string& url) {
  if (!pattern.ends_with('*')) return pattern == url;
  std::string_view head = pattern.substr(0, pattern.size() - 1);
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr);
  if (!uri) return false;
  std::string scheme = lower(g_uri_get_scheme(uri));
  std::string host = lower(g_uri_get_host(uri) ? g_uri_get_host(uri) : "");
  bool has_host = !host.empty();
  bool has_user = g_uri_get_userinfo(uri) != nullptr;
  int port = g_uri_get_port(uri);
  g_uri_unref(uri);

  size_t colon = head.find(':');
  bool plain = colon != std::string_view::npos && colon + 1 == head.size() &&
               head.find_first_of("*?[") == std::string_view::npos;
  if (plain) return scheme == lower(head.substr(0, colon));  // "S:*"
  size_t sep = head.find("://");
  if (sep != std::string_view::npos && head.find_first_of("*?[") == std::string_view::npos) {
    std::string want = lower(head.substr(0, sep));
    std::string_view authority = head.substr(sep + 3);
    if (authority.empty()) return scheme == want && has_host;  // "S://*"
    if (authority.ends_with(':') && authority.find_first_of(":/@") == authority.size() - 1) {
      // "S://H:*": the parsed host, a port, and no user part before the host.
      std::string want_host = lower(authority.substr(0, authority.size() - 1));
      return scheme == want && has_host && host == want_host && port != -1 &&
             !has_user;
    }
  }
  std::string p(pattern);
  return g_pattern_match_simple(p.c_str(), url.c_str());
}

bool path_matches(std::string_view pattern, std::string_view path) {
  if (!pattern.starts_with('/') || !path.starts_with('/')) return false;
  return match_from(components(pattern), 0, components(path), 0);
}

std::expected<std::string, std::string> normal_path(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected("A path must not contain NUL characters.");
  if (path.empty() || path[0] != '/') return std::unexpected("The path " + path + " is not absolute.");
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out;
}

std::expected<void, std::string> check_url(const ScopeSet& scopes, const std::string& url,
                                           const std::optional<std::string>& app) {
  // A control character (a line break at the end, say) is read one way by
  // the check and another by the program that opens the address.
  if (has_control_character(url) || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr))
    return std::unexpected("The address " + url + " is not a valid URL.");
  auto matches = [&](const json& e, const std::string& pattern) {
    return url_matches(pattern, url) && app_admits(e, app);
  };
  auto denied = [&](const json&, const std::string& pattern) { return url_matches(pattern, url); };
  if (!any_entry(scopes.deny, "url", denied) &&
      (any_entry(scopes.allow, "url", matches) || any_entry(global_allow(), "url", matches)))
    return {};
  return std::unexpected("Not allowed to open url " + url + with_app(app));
}

std::expected<void, std::string> check_path(const ScopeSet& scopes, const std::string& path,
                                            const std::optional<std::string>& app) {
  auto matches = [&](const json& e, const std::string& pattern) {
    return path_matches(pattern, path) && app_admits(e, app);
  };
  auto denied = [&](const json&, const std::string& pattern) { return path_matches(pattern, path); };
  if (!any_entry(scopes.deny, "path", denied) &&
      (any_entry(scopes.allow, "path", matches) || any_entry(global_allow(), "path", matches)))
    return {};
  return std::unexpected("Not allowed to open path " + path + with_app(app));
}

std::expected<std::string, std::string> path_to_open(const ScopeSet& scopes, const std::string& raw,
                                                     const std::optional<std::string>& app) {
  auto path = normal_path(raw);
  if (!path) return path;
  if (auto ok = check_path(scopes, *path, app); !ok) return std::unexpected(ok.error());
  auto resolved = resolve_links(*path, true);
  if (!resolved) return std::unexpected(resolved.error());
  if (*resolved != *path) {
    if (auto ok = check_path(scopes, *resolved, app); !ok)
      return std::unexpected("Not allowed to open path " + *path + with_app(app) + ": it leads to " + *resolved);
  }
  struct stat st {};
  if (stat(resolved->c_str(), &st) != 0) return std::unexpected("There is no file or folder " + *path + ".");
  return resolved;
}

std::expected<void, std::string> refuse_program(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::unexpected("There is no file or folder " + path + ".");
  if (!S_ISREG(st.st_mode)) return {};
  auto refused = [&path] { return std::unexpected("The file " + path + " is a program; it is not opened."); };
  if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) return refused();
  GRef<GFile> file(g_file_new_for_path(path.c_str()));
  GRef<GFileInfo> info(g_file_query_info(file.get(), G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE,
                                         G_FILE_QUERY_INFO_NONE, nullptr, nullptr));
  const char* type = info ? g_file_info_get_content_type(info.get()) : nullptr;
  if (!type) return {};
  for (const char* program : {"application/x-executable", "application/x-sharedlib",
                              "application/x-pie-executable", "application/x-desktop",
                              "application/x-ms-dos-executable", "application/x-msdownload",
                              "application/vnd.appimage"})
    if (g_content_type_is_a(type, program)) return refused();
  return {};
}

std::span<const Facility> facilities() {
  static const std::vector<Facility> table = {
      {"opener.open_url", open_url},
      {"opener.open_path", open_path},
      {"opener.reveal_item_in_dir", reveal_item_in_dir},
  };
  return table;
}

}  // namespace shell::opener
