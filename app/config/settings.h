// Values of the build: the outside addresses, the account shop number and the
// update key the program is built with. One file of settings per build (the
// released program's, the test program's); nothing is read at run time.
//
// Uses: the application configuration (deep-link scheme, updater), the chat
// window's address, the package information.
#pragma once

#include <string_view>

namespace studio {

struct BuildSettings {
  std::string_view version;           // the program's version (the test builds may differ)
  std::string_view shop_number;       // 11 digits: the deep-link scheme shop.<n>.desktop
  std::string_view authors;           // the maker, for the package information
  std::string_view updater_endpoint;  // https address of the release manifest
  std::string_view updater_pubkey;    // Base64 of the minisign public key file
  std::string_view support_chat_url;  // the support chat page
  bool test_build;                    // the test program (extra commands, loopback peers)
};

const BuildSettings& build_settings();

}  // namespace studio
