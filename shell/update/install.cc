/*
 * Finds the install root from the program's own path, reads a release out of a manifest, and turns
 * an archive into a new version folder. `install_archive` works in a hidden folder under the root
 * and gives it its final name only after the archive has unpacked and its program was found; the
 * `current` link moves last. Nothing here downloads or checks a signature, so the caller has to
 * verify the archive first.
 */
#include "shell/update/install.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <system_error>
#include <vector>

#include "shell/process.h"
#include "shell/scope.h"

namespace update {

namespace fs = std::filesystem;

std::optional<fs::path> install_root(const fs::path& program) {
  std::error_code ec;
  // Resolves links, so a start through `<root>/current/` leads to the real version folder, such as
  // `<root>/2.1.5`.
  fs::path exe = fs::weakly_canonical(program, ec);
  if (ec) return std::nullopt;
  fs::path version_dir = exe.parent_path();
  fs::path root = version_dir.parent_path();
  // Both signs are needed: a `current` link beside the folder, and a folder name that parses as a
  // version.
  if (!fs::is_symlink(root / "current", ec)) return std::nullopt;
  if (!shell::SemVer::parse(version_dir.filename().string())) return std::nullopt;
  return root;
}

std::string platform_key() {
#if defined(__x86_64__)
  return "linux-x86_64";
#elif defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-unknown";
#endif
}

std::expected<Release, std::string> parse_manifest(const nlohmann::json& manifest,
                                                   std::string_view platform) {
  // A missing key and a value of another type both read as empty text. That is an error for the
  // required fields, while notes and date may stay empty.
  auto text = [&](const nlohmann::json& object, const char* key) -> std::string {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  if (!manifest.is_object()) return std::unexpected("The update manifest is not a JSON object.");
  Release r;
  r.version = text(manifest, "version");
  // Takes off one leading "v", so "v2.2.0" becomes "2.2.0", the form that parses and names the
  // folder.
  if (!r.version.empty() && r.version[0] == 'v') r.version.erase(0, 1);
  if (!shell::SemVer::parse(r.version))
    return std::unexpected("The update manifest names no valid version.");
  r.notes = text(manifest, "notes");
  r.date = text(manifest, "pub_date");
  auto platforms = manifest.find("platforms");
  // The order matters: `[]` on a const JSON object must not be used with a key that is missing, so
  // `contains` comes first.
  if (platforms == manifest.end() || !platforms->is_object() ||
      !platforms->contains(std::string(platform)) ||
      !(*platforms)[std::string(platform)].is_object())
    return std::unexpected("The update manifest has no build for " + std::string(platform) + ".");
  const auto& entry = (*platforms)[std::string(platform)];
  r.url = text(entry, "url");
  r.signature = text(entry, "signature");
  auto address = shell::parse_url(r.url);
  if (!address || !shell::is_https(address->get()))
    return std::unexpected("The update's address is not an https address.");
  // Only its presence is tested here, not whether it matches an archive.
  if (r.signature.empty()) return std::unexpected("The update has no signature.");
  return r;
}

int compare_versions(const shell::SemVer& a, const shell::SemVer& b) {
  auto c = a <=> b;
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

namespace {

// Keeps the temporary names apart from those that an earlier, broken-off attempt may have left.
std::string random_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + std::to_string(rd());
}

// Unpacking an archive of an update takes seconds; one that takes longer
// than this is stuck (a full disk, a device that hangs), and is ended.
constexpr auto kUnpackLimit = std::chrono::minutes(2);

std::expected<void, std::string> untar(const fs::path& archive, const fs::path& into) {
  shell::process::Spec spec;
  std::error_code ec;
  spec.program = fs::exists("/usr/bin/tar", ec) ? "/usr/bin/tar" : "/bin/tar";
  // Without `--no-same-owner`, tar run as root would give the files the owners recorded in the
  // archive.
  spec.args = {"--extract",      "--gzip",      "--no-same-owner", "--file",
               archive.string(), "--directory", into.string()};
  shell::process::RunOptions options;
  options.limit = kUnpackLimit;
  auto ran = shell::process::run(std::move(spec), options);
  if (!ran) return std::unexpected("The update could not be unpacked: " + ran.error() + ".");
  // No exit status means that tar was ended at the limit rather than finishing by itself.
  if (!ran->exit) return std::unexpected(std::string("The update could not be unpacked in time."));
  if (ran->exit->code != 0)
    return std::unexpected("The update archive is damaged: it could not be unpacked.");
  return {};
}

}  // namespace

std::expected<fs::path, std::string> install_archive(const fs::path& root,
                                                     const std::string& version,
                                                     const fs::path& archive) {
  // The version becomes a folder name under the root, so a slash in it, as in "../evil", could
  // lead out of there.
  if (!shell::SemVer::parse(version) || version.find('/') != std::string::npos)
    return std::unexpected("The update names no valid version.");
  std::error_code ec;
  // Lies in the root itself, so the later rename stays on one file system and moves the folder
  // without copying.
  fs::path incoming = root / (".incoming-" + version + "-" + random_suffix());
  fs::create_directory(incoming, ec);
  if (ec) return std::unexpected("The update could not be unpacked: " + ec.message() + ".");
  auto cleanup = [&] { fs::remove_all(incoming, ec); };

  if (auto r = untar(archive, incoming); !r) {
    cleanup();
    return std::unexpected(r.error());
  }
  fs::path program = incoming / kProgramName;
  if (!fs::is_regular_file(program, ec) || access(program.c_str(), X_OK) != 0) {
    cleanup();
    return std::unexpected("The update archive holds no program.");
  }

  fs::path target = root / version;
  fs::path current = root / "current";
  fs::path running = fs::read_symlink(current, ec);
  // Compares only the last part of the link's target. Going on with the running version would move
  // its folder away and delete it in the steps below.
  if (!ec && running.filename() == version) {
    cleanup();
    return std::unexpected("Version " + version + " is the one running.");
  }
  if (fs::exists(target, ec)) {
    // A folder of this version left by an earlier, unfinished update.
    fs::path old = root / (".old-" + version + "-" + random_suffix());
    // Moved aside first, which frees the name in one step; deleting in place would go file by
    // file.
    fs::rename(target, old, ec);
    if (!ec) fs::remove_all(old, ec);
  }
  fs::rename(incoming, target, ec);
  if (ec) {
    cleanup();
    return std::unexpected("The update could not be put in place: " + ec.message() + ".");
  }
  // A symlink can't be created over an existing name, but a rename replaces one at once. So the
  // link is made under a spare name and then moved over `current`, which at no moment is missing.
  // Its target is relative to the root.
  fs::path link = root / (".current-" + random_suffix());
  fs::create_symlink(version, link, ec);
  if (!ec) fs::rename(link, current, ec);
  if (ec) {
    fs::remove(link, ec);
    return std::unexpected("The update could not be switched on: " + ec.message() + ".");
  }
  return target / kProgramName;
}

}  // namespace update
