// Secrets of the web UI (the account's tokens, each site's Webflow token):
// kept in the system keyring through the Secret Service, or, where no
// keyring answers, in a file of mode 0600 outside every folder the pages
// may read. Never logged.
//
//   secret.get {key} -> text or null      secret.set {key, value} -> null
//   secret.delete {key} -> null           secret.list {prefix} -> [key, ...]
//
// Uses: the account sign-in and the site tokens (src/lib/account/secrets.ts).
#pragma once

#include <filesystem>
#include <span>

#include "shell/facility.h"

namespace shell::secret {

std::span<const Facility> facilities();

// Where the file store lives; tests point it elsewhere and may force it.
void use_file_store(const std::filesystem::path& file);
std::filesystem::path default_file_store();

}  // namespace shell::secret
