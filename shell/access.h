// The access rules the program hands the shell: the check that the bridge
// runs before every page call, and the global scopes of the facilities that
// have one. The shell holds no rules of its own; until the program installs
// its rules every call is refused and no global scope admits anything.
//
// Uses: the program installs its rules once at start (app/main/entry.cc,
// from app/config/access.h); the bridge calls `check_access`; the file
// facility adds `global_scope("fs")` to a call's scopes.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/facility.h"

namespace shell {

// Who makes a call, as the bridge sees it.
struct Caller {
  std::string window;     // label of the calling window
  std::string web_view;   // label of the calling web view
  bool own_page = false;  // the page is served from the embedded web UI
};

struct AccessRules {
  // The scope entries that the caller's grants for `operation` carry, or
  // the refusal's text.
  std::function<std::expected<ScopeSet, std::string>(std::string_view operation,
                                                     const Caller& caller)>
      check;
  // A facility's global scope ("fs", "opener"), empty for any other.
  std::function<ScopeSet(std::string_view facility)> global_scope;
};

void install_access_rules(AccessRules rules);

std::expected<ScopeSet, std::string> check_access(std::string_view operation, const Caller& caller);
ScopeSet global_scope(std::string_view facility);

}  // namespace shell
