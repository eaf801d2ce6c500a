// Deep links: addresses of the program's own URL scheme (the sign-in
// redirect, shop.<shop number>.desktop) that the system hands over, either as
// the arguments the program was started with or to the running instance.
//
// Uses: the shell's start-up (shell/app.cc) keeps the launch addresses and emits
// `deep-link://new-url` for addresses opened while it runs; the page reads
// them through `deep_link.get_current` and `deep_link.is_registered`.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "shell/facility.h"

namespace shell {
struct AppConfig;
}

namespace shell::deep_link {

// The global event that carries the list of newly opened addresses.
inline constexpr const char* kNewUrlEvent = "deep-link://new-url";

// The configured schemes ("deep-link" → "desktop" → "schemes").
std::vector<std::string> schemes(const AppConfig& config);

// The addresses in `uris` whose scheme is one of the configured schemes
// (compared without regard to case), in their order.
std::vector<std::string> addresses_of(const std::vector<std::string>& uris,
                                      const AppConfig& config);

// deep_link.get_current, deep_link.is_registered.
std::span<const Facility> facilities();

}  // namespace shell::deep_link
