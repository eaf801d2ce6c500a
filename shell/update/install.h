// The installed program's folder layout and its self-update: one folder per
// version under the install root, and a `current` link that names the one
// that runs. An update unpacks beside the running version and then switches
// the link in one rename, so the running version stays whole whatever fails.
//
//   <root>/2.1.5/tarnwick-studio
//   <root>/2.2.0/tarnwick-studio
//   <root>/current -> 2.2.0
//
// Uses: `make install` lays the folders out (scripts/install.sh); the
// self-update facility checks the manifest and installs an archive.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "shell/config.h"
#include "shell/identity.h"

namespace update {

// The name of the program file inside a version folder.
using shell::kProgramName;

// The install root when `program` (normally /proc/self/exe) lies in a
// version folder beside a `current` link; none for a program that was not
// installed (run from the build folder).
std::optional<std::filesystem::path> install_root(const std::filesystem::path& program);

// What the release manifest offers this platform.
struct Release {
  std::string version;
  std::string notes;
  std::string date;
  std::string url;        // https address of the archive
  std::string signature;  // Base64 of the minisign signature file
};

// The platform key of this build in the manifest's "platforms" map.
std::string platform_key();

// Reads a manifest ({"version", "notes", "pub_date", "platforms": {key:
// {"url", "signature"}}}); answers the release for `platform`, or an error
// that says what is wrong with it.
std::expected<Release, std::string> parse_manifest(const nlohmann::json& manifest,
                                                   std::string_view platform);

// Semantic version order (a pre-release sorts before its release).
int compare_versions(const shell::SemVer& a, const shell::SemVer& b);

// Unpacks a verified archive (a .tar.gz whose top level holds the program)
// into <root>/<version> and points `current` at it. The running version's
// folder is never touched; on any failure the half-unpacked folder is removed.
std::expected<std::filesystem::path, std::string> install_archive(
    const std::filesystem::path& root, const std::string& version,
    const std::filesystem::path& archive);

}  // namespace update
