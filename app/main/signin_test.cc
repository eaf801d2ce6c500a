#include "app/main/signin.h"

#include <gtest/gtest.h>

namespace studio {
namespace {

constexpr const char* kScheme = "shop.68412290413.desktop";

TEST(SignIn, ChecksTheAddressItOpens) {
  struct Case {
    const char* url;
    const char* error;  // nullptr: accepted; "*": any parser text
  } cases[] = {
      {"https://shopify.com/authentication/68412290413/oauth/authorize?client_id=x&state=y",
       nullptr},
      {"https://127.0.0.1:18450/a", nullptr},
      {"HTTPS://Shopify.com/", nullptr},
      {"http://shopify.com/authorize", "Not a web address: http://shopify.com/authorize"},
      {"shop.68412290413.desktop://auth/callback",
       "Not a web address: shop.68412290413.desktop://auth/callback"},
      {"file:///etc/passwd", "Not a web address: file:///etc/passwd"},
      {"https:no-host", "Not a web address: https:no-host"},
      {"https://ann:secret@shopify.com/",
       "The sign-in address must not carry a user name or password."},
      {"https://ann@shopify.com/", "The sign-in address must not carry a user name or password."},
      {"not an address", "*"},
      {"", "*"},
  };
  for (const Case& c : cases) {
    auto r = check_sign_in_url(c.url);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.url << ": " << r.error();
    } else {
      ASSERT_FALSE(r.has_value()) << c.url;
      if (std::string(c.error) == "*")
        EXPECT_FALSE(r.error().empty()) << c.url;
      else
        EXPECT_EQ(r.error(), c.error);
    }
  }
}

TEST(SignIn, ChecksTheRedirectScheme) {
  for (const char* good : {kScheme, "Shop.1.Desktop", "x+y-z.1"})
    EXPECT_TRUE(check_redirect_scheme(good).has_value()) << good;
  for (const char* bad : {"", "1shop", "shop desktop", "shop:x", "https", "HTTP"})
    EXPECT_FALSE(check_redirect_scheme(bad).has_value()) << bad;
}

TEST(SignIn, SortsNavigations) {
  struct Case {
    const char* url;
    const char* scheme;
    Navigation want;
  } cases[] = {
      {"shop.68412290413.desktop://auth/callback?code=c&state=s", kScheme, Navigation::callback},
      {"SHOP.68412290413.DESKTOP://auth/callback", kScheme,
       Navigation::callback},  // parsed lower case
      {"shop.68412290413.desktop://auth/callback", "Shop.68412290413.desktop", Navigation::refuse},
      {"shop.1.desktop://auth/callback", kScheme, Navigation::refuse},  // another shop's scheme
      {"https://shopify.com/login", kScheme, Navigation::allow},
      {"http://shopify.com/login", kScheme, Navigation::refuse},
      {"about:blank", kScheme, Navigation::refuse},
      {"data:text/html,hi", kScheme, Navigation::refuse},
      {"mailto:ann@example.com", kScheme, Navigation::refuse},
      {"file:///tmp/x", kScheme, Navigation::refuse},
      {"", kScheme, Navigation::refuse},
      // https, but not a web address the scopes admit.
      {"https:no-host", kScheme, Navigation::refuse},
      {"https://shopify.com\\@evil.example/", kScheme, Navigation::refuse},
      {"https://shop ify.com/", kScheme, Navigation::refuse},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_navigation(c.url, c.scheme), c.want) << c.url;
}

TEST(SignIn, LabelsCountFromOne) {
  EXPECT_EQ(sign_in_label(1), "sign-in-1");
  EXPECT_EQ(sign_in_label(12), "sign-in-12");
  EXPECT_TRUE(is_sign_in_label("sign-in-3"));
  EXPECT_TRUE(is_sign_in_label("sign-in"));
  EXPECT_FALSE(is_sign_in_label("sign-i"));
  EXPECT_FALSE(is_sign_in_label("main"));
  EXPECT_FALSE(is_sign_in_label("chat"));
}

}  // namespace
}  // namespace studio
