/*
 * Keeps one process-wide settings value behind a lock and derives the data and profile folders
 * from it. Callers get copies, so a later change doesn't alter a folder already worked out. A site
 * id is checked before it becomes part of a path, and an id that fails is quoted into the error
 * text.
 */
#include "app/review/settings.h"

#include <cstdio>
#include <mutex>

#include "shell/identity.h"

namespace iterate {

namespace {

std::mutex settings_mutex;
Settings current_settings;

}  // namespace

Settings settings() {
  std::lock_guard lock(settings_mutex);
  return current_settings;
}

void set_settings(Settings s) {
  std::lock_guard lock(settings_mutex);
  current_settings = std::move(s);
}

std::expected<std::string, std::string> data_dir() {
  std::string configured = settings().data_dir;
  if (!configured.empty()) return configured;
  return shell::app_folder(shell::BaseFolder::data);
}

std::expected<std::string, std::string> profile_dir(std::string_view site) {
  // Letters and digits alone leave no way to write a slash or dots, so ../x can't lead out of the
  // profile folder.
  bool ok = !site.empty() && site.size() <= 64;
  for (unsigned char c : site)
    ok = ok && ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'));
  if (!ok) return std::unexpected("Not a site id: " + quoted(site));
  auto base = data_dir();
  if (!base) return std::unexpected(base.error());
  return *base + "/browser-profile-iterate/" + std::string(site);
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace iterate
