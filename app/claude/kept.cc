/*
 * Answers which conversations have a transcript file on disk. kept_command checks the list, finds
 * the projects folder once, then turns each working folder into a folder name and looks there for
 * the id's file. It only reads the file system, and a folder that is missing or can't be read
 * counts as no transcript, not as an error.
 */
#include "app/claude/kept.h"

#include <cstdlib>
#include <system_error>

namespace studio::claude {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::size_t kNameLimit = 200;
constexpr std::size_t kMaxEntries = 200;

bool plain_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  for (char c : id)
    if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '-')) return false;
  return true;
}

bool is_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

}  // namespace

std::optional<fs::path> projects_root() {
  // A relative or empty CLAUDE_CONFIG_DIR is passed over and HOME is tried; a HOME that is not
  // absolute gives no folder either.
  if (const char* dir = std::getenv("CLAUDE_CONFIG_DIR"); dir && *dir == '/')
    return fs::path(dir) / "projects";
  const char* home = std::getenv("HOME");
  if (!home || *home != '/') return std::nullopt;
  return fs::path(home) / ".claude" / "projects";
}

// The result is pure ASCII, so its size in bytes is also its length in UTF-16 units, which is what
// `kept` compares with kNameLimit.
std::string project_folder(std::string_view cwd) {
  std::string name;
  name.reserve(cwd.size());
  for (std::size_t i = 0; i < cwd.size();) {
    auto c = static_cast<unsigned char>(cwd[i]);
    if (std::isalnum(c) && c < 0x80) {
      name += static_cast<char>(c);
      ++i;
      continue;
    }
    // One "-" a UTF-16 unit: two for a character beyond the first plane.
    std::size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    name += length == 4 ? "--" : "-";
    // A character cut short at the end of the text moves i to the end, not past it.
    i += std::min(length, cwd.size() - i);
  }
  return name;
}

bool kept(const fs::path& root, std::string_view cwd, std::string_view id) {
  const std::string file = std::string(id) + ".jsonl";
  std::string name = project_folder(cwd);
  if (name.size() <= kNameLimit) return is_file(root / name / file);
  const std::string start = name.substr(0, kNameLimit) + "-";
  std::error_code ec;
  // The hash after the start is not known here, so a matching folder without the file does not end
  // the search. The error_code overloads end the loop instead of throwing when root can't be read.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    if (entry.starts_with(start) && is_file(it->path() / file)) return true;
  }
  return false;
}

shell::Result kept_command(const shell::Args& args, const shell::CallContext&) {
  const json& raw = args.raw();
  auto it = raw.is_object() ? raw.find("conversations") : raw.end();
  const std::string expected = "an array of at most 200 {id, cwd} objects";
  if (it == raw.end() || !it->is_array() || it->size() > kMaxEntries)
    return std::unexpected(args.error("conversations", expected));
  auto root = projects_root();
  json answer = json::array();
  for (const json& entry : *it) {
    // The contains checks come first because indexing a const json object with a missing key is
    // undefined. One bad entry refuses the whole list, even after good ones.
    if (!entry.is_object() || !entry.contains("id") || !entry.contains("cwd") ||
        !entry["id"].is_string() || !entry["cwd"].is_string())
      return std::unexpected(args.error("conversations", expected));
    const std::string id = entry["id"].get<std::string>();
    const std::string cwd = entry["cwd"].get<std::string>();
    // An id that is not a session id names no transcript (and never reaches a path).
    if (plain_id(id) && root && kept(*root, cwd, id)) answer.push_back(id);
  }
  return answer;
}

}  // namespace studio::claude
