/*
 * Checks the deep-link filter against the real configuration: matches keep their order, and
 * similar schemes are left out.
 */
#include "shell/facilities/deep_link.h"

#include <gtest/gtest.h>

#include "app/config/config.h"

namespace shell::deep_link {
namespace {

TEST(DeepLinks, OnlyAddressesOfTheOwnScheme) {
  auto config = studio::build_config();
  ASSERT_TRUE(config);
  const std::string scheme = config->deep_link_scheme();
  const std::string callback = scheme + "://auth/callback?code=abc&state=x%20y";
  // Skips the 5 characters of "shop." and keeps the next 11, the shop number, so only the letter
  // case differs from the configured scheme.
  const std::string upper = "SHOP." + scheme.substr(5, 11) + ".DESKTOP://auth/callback";
  std::vector<std::string> opened = {
      callback,
      "file:///home/u/readme.txt",
      "https://example.com/",
      upper,
      "shop.1.desktop://auth/callback",  // another shop's scheme
      scheme + "x://auth/callback",
      "not an address",
  };
  EXPECT_EQ(addresses_of(opened, *config), (std::vector<std::string>{callback, upper}));
  EXPECT_TRUE(addresses_of({}, *config).empty());
}

}  // namespace
}  // namespace shell::deep_link
