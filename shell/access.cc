/*
 * Holds the current access rules as an immutable shared snapshot; the mutex covers only replacing
 * or copying the pointer.
 */
#include "shell/access.h"

#include <memory>
#include <mutex>

namespace shell {

namespace {

std::mutex g_lock;
std::shared_ptr<const AccessRules> g_rules;

std::shared_ptr<const AccessRules> rules() {
  std::lock_guard lock(g_lock);
  return g_rules;
}

}  // namespace

void install_access_rules(AccessRules r) {
  auto installed = std::make_shared<const AccessRules>(std::move(r));
  std::lock_guard lock(g_lock);
  g_rules = std::move(installed);
}

std::expected<ScopeSet, std::string> check_access(std::string_view operation,
                                                  const Caller& caller) {
  // This copy keeps the rules alive through the callback, which runs unlocked, even if others are
  // installed meanwhile.
  auto r = rules();
  if (!r || !r->check)
    return std::unexpected("Command " + std::string(operation) + " not allowed by ACL");
  return r->check(operation, caller);
}

ScopeSet global_scope(std::string_view facility) {
  auto r = rules();
  // An unset callback gives an empty set here, whereas `check_access` answers with an error.
  return r && r->global_scope ? r->global_scope(facility) : ScopeSet{};
}

}  // namespace shell
