// The access rules of the pages: which facility operations a page may call,
// from which window, and the scope records (allowed paths and addresses)
// that each grant carries, plus the global scopes of the file and opener
// facilities. Plain data, fixed when the program is built.
//
// Only the main window, while it shows the application's own pages, holds
// grants: 163 operations in 17 facilities, named `<facility>.<operation>`.
// Everything else is refused with "Command <name> not allowed by ACL". The
// program's own commands (bare names) have no list: own pages in any window
// may call them, remote pages never.
//
// Uses: the program hands `rules()` to the shell at start; the bridge then
// calls `check` before every page call and hands the answered ScopeSet to
// the facility in `FacilityCall::scopes`; the file facility adds
// `global_scope("fs")`, the opener `global_scope("opener")`.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/access.h"
#include "shell/facility.h"
#include "shell/scope.h"

namespace studio::access {

using shell::Caller;

// One permission for one operation: the window label it admits (every grant
// here is for own pages) and the number of its scope record, if any.
struct Grant {
  std::string_view window;
  std::optional<int> scope;
};

struct GrantedOperation {
  std::string_view name;
  std::vector<Grant> grants;
};

// A numbered allow list; entries keep their path variables ("$APPDATA/**").
struct ScopeRecord {
  int number;
  std::string_view facility;  // "http", "fs", "opener"
  std::vector<shell::json> allow;
};

std::span<const GrantedOperation> granted_operations();
std::span<const ScopeRecord> scope_records();
const GrantedOperation* find_operation(std::string_view name);

// "Command <name> not allowed by ACL".
std::string refusal(std::string_view name);

// The access check of one call: the merged entries (variables replaced with
// `variables`) of the scope records of the grants that admit the caller, or
// the refusal. A bare name (an own command) passes from an own page with no
// scopes and is refused from a remote page.
std::expected<shell::ScopeSet, std::string> check(std::string_view operation, const Caller& caller,
                                                  const shell::PathVariables& variables);
// The same with the process's path variables.
std::expected<shell::ScopeSet, std::string> check(std::string_view operation, const Caller& caller);

// A facility's global scope ("fs" or "opener"; empty for any other), with
// its variables replaced. The file facility's denies the review browser's
// profile folders in the app data folder.
shell::ScopeSet global_scope(std::string_view facility, const shell::PathVariables& variables);
shell::ScopeSet global_scope(std::string_view facility);

// These rules, as the shell takes them (`shell::install_access_rules`).
shell::AccessRules rules();

}  // namespace studio::access
