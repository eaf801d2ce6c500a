/*
 * Builds the readiness report from three short queries to the Claude executable and a look at the
 * browsers' folders on disk. The command collects its inputs from the process and passes them to
 * `status`, which scans the browsers first, because that part is reported even when Claude is not
 * installed. Output that is absent or malformed turns into null or false fields instead of an
 * error, so the parsing helpers have to accept any kind of value. No state is kept between calls.
 */
#include "app/claude/status.h"

#include "app/claude/locate.h"
#include "shell/program.h"
#include "shell/text.h"
#include "shell/tool_lookup.h"
#include "shell/utf8.h"

namespace studio::claude {

namespace fs = std::filesystem;
using shell::lossy_utf8;
using shell::trim;
using shell::process::env_text;
using shell::tools::spawn_path;

namespace {

// The order here is the order of the answer's lists. No name may begin with another one, because
// `chrome_status` recognises a browser's entries in `foundIn` by name prefix.
constexpr Browser kBrowsers[] = {
    {"Google Chrome", "google-chrome"},
    {"Microsoft Edge", "microsoft-edge"},
    {"Brave", "BraveSoftware/Brave-Browser"},
    {"Arc", "Arc/User Data"},
    {"Vivaldi", "vivaldi"},
    {"Opera", "opera"},
};

constexpr std::string_view kHostManifest =
    "NativeMessagingHosts/com.anthropic.claude_code_browser_extension.json";
constexpr std::string_view kExtensionId = "fcoeoabgfenejglbffodgkkbkcdhcgfn";
constexpr std::string_view kSkills = "tarnwick@tarnwick";
constexpr std::string_view kToolkit = "shopify-ai-toolkit@claude-plugins-official";

json text_or_null(const json& object, const char* key) {
  if (object.is_object()) {
    auto it = object.find(key);
    if (it != object.end() && it->is_string()) return *it;
  }
  return nullptr;
}

// Text that is not JSON gives a discarded value instead of an exception. It is neither an object
// nor an array, so the type checks further on turn it away.
json parse_or_null(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return json::parse(*text, nullptr, /*allow_exceptions=*/false);
}

// Only the first line counts: when it is blank the result is null, even if text follows.
json first_line(const std::optional<std::string>& output) {
  if (!output) return nullptr;
  std::string_view line = *output;
  if (size_t nl = line.find('\n'); nl != std::string_view::npos) {
    line = line.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  }
  line = trim(line);
  if (line.empty()) return nullptr;
  return std::string(line);
}

}  // namespace

std::span<const Browser> browsers() { return kBrowsers; }

std::optional<fs::path> browser_root() {
  if (auto config = env_text("XDG_CONFIG_HOME"); config && fs::path(*config).is_absolute())
    return fs::path(*config);
  if (auto home = env_text("HOME")) return fs::path(*home) / ".config";
  return std::nullopt;
}

std::vector<std::string> profile_folders(const fs::path& browser_folder) {
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(browser_folder, ec);
  if (ec) {
    names.emplace_back("Default");
    for (int n = 1; n <= 30; ++n) names.push_back("Profile " + std::to_string(n));
    return names;
  }
  // A listing that breaks off midway keeps the names read so far; the probe list is for a folder
  // that cannot be opened at all.
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::string name = lossy_utf8(it->path().filename().native());
    if (name == "Default" || name.starts_with("Profile ")) names.push_back(std::move(name));
  }
  return names;
}

json chrome_status(const std::optional<fs::path>& root) {
  json found_in = json::array(), present = json::array(), unreadable = json::array();
  bool host = false;
  if (root) {
    for (const Browser& browser : kBrowsers) {
      fs::path folder = *root / browser.folder;
      std::error_code ec;
      (void)fs::symlink_status(folder, ec);
      // A missing folder sets `ec` as well, so this skips browsers that are not there.
      if (ec) continue;
      present.push_back(browser.name);
      if (!host) host = fs::is_regular_file(folder / kHostManifest, ec);
      bool marked = false;
      for (const auto& profile : profile_folders(folder)) {
        // A missing entry is the normal case of a profile without the extension. Any other error,
        // such as permission denied, means the answer is unknown and marks the browser.
        fs::file_status st = fs::status(folder / profile / "Extensions" / kExtensionId, ec);
        if (!ec) {
          if (fs::is_directory(st))
            found_in.push_back(std::string(browser.name) + " \u00B7 " + profile);
        } else if (ec != std::errc::no_such_file_or_directory) {
          marked = true;
        }
      }
      if (!marked) continue;
      // A find in one profile settles the matter for the browser, even if another profile could
      // not be read.
      bool holds = false;
      for (const auto& entry : found_in)
        holds = holds || entry.get<std::string>().starts_with(browser.name);
      if (!holds) unreadable.push_back(browser.name);
    }
  }
  // Null means undecided: nothing was found, but at least one browser could not be fully read. A
  // find anywhere outweighs that.
  json extension = !found_in.empty()     ? json(true)
                   : !unreadable.empty() ? json(nullptr)
                                         : json(false);
  return {{"host", host},
          {"extension", extension},
          {"foundIn", found_in},
          {"browsers", present},
          {"unreadable", unreadable}};
}

json plugin_from(const json& list, std::string_view id) {
  if (!list.is_array()) return nullptr;
  for (const auto& entry : list) {
    if (!entry.is_object()) continue;
    auto it = entry.find("id");
    if (it == entry.end() || !it->is_string() || it->get<std::string>() != id) continue;
    // Only a literal false disables: an entry without `enabled`, or with text such as "no", counts
    // as enabled.
    auto enabled = entry.find("enabled");
    return {{"installed", true},
            {"version", text_or_null(entry, "version")},
            {"enabled", enabled == entry.end() || !enabled->is_boolean() || enabled->get<bool>()}};
  }
  return {{"installed", false}};
}

StatusInputs process_status_inputs() { return {locate(), spawn_path(), browser_root()}; }

json status(const StatusInputs& inputs) {
  json chrome = chrome_status(inputs.browser_root);
  if (!inputs.claude) return {{"installed", false}, {"chrome", chrome}};
  const std::string& claude = *inputs.claude;
  json version = first_line(claude_output(claude, {"--version"}, inputs.path));
  json auth = parse_or_null(claude_output(claude, {"auth", "status", "--json"}, inputs.path));
  json plugins = parse_or_null(claude_output(claude, {"plugin", "list", "--json"}, inputs.path));
  // Only the boolean true counts as signed in, so "yes" gives false. The object test comes first,
  // since `auth` may be null or discarded.
  auto logged_in = auth.is_object() ? auth.find("loggedIn") : auth.end();
  return {{"installed", true},
          {"path", lossy_utf8(claude)},
          {"version", version},
          {"loggedIn", auth.is_object() && logged_in != auth.end() && logged_in->is_boolean() &&
                           logged_in->get<bool>()},
          {"authMethod", text_or_null(auth, "authMethod")},
          {"apiProvider", text_or_null(auth, "apiProvider")},
          {"subscriptionType", text_or_null(auth, "subscriptionType")},
          {"chrome", chrome},
          {"skills", plugin_from(plugins, kSkills)},
          {"toolkit", plugin_from(plugins, kToolkit)}};
}

shell::Result status_command(const shell::Args&, const shell::CallContext&) {
  return shell::guarded([] { return status(process_status_inputs()); }, json{{"installed", false}});
}

}  // namespace studio::claude
