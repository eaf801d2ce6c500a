#include "app/review/address.h"

#include <gtest/gtest.h>

#include "app/review/settings.h"

namespace iterate {
namespace {

constexpr const char* kNotWeb = "Not a web address: ";
constexpr const char* kOnly =
    "Only https pages open for a review, or http on this computer (localhost), not ";

TEST(IterateAddress, ReviewAddressRule) {
  struct Case {
    const char* address;
    const char* refusal;  // nullptr: accepted
  };
  const Case cases[] = {
      {"https://shop.example.com/products/a?x=1#y", nullptr},
      {"HTTPS://Shop.Example.com", nullptr},
      {"http://localhost:4321/", nullptr},
      {"http://LOCALHOST/some/path", nullptr},
      {"http://127.0.0.1:8080/x", nullptr},
      {"http://[::1]:3000/", nullptr},
      {"http://example.com/", kOnly},
      {"http://localhost.example.com/", kOnly},
      {"http://127.0.0.2/", kOnly},
      {"ftp://example.com/file", kOnly},
      {"file:///etc/passwd", kOnly},
      {"javascript:alert(1)", kOnly},
      {"https:///no-host", kOnly},
      {"not a url", kNotWeb},
      {"/relative/path", kNotWeb},
      {"", kNotWeb},
      // A browser reads a backslash as a slash: its host would be evil.test.
      {"http://evil.test\\@localhost/", kNotWeb},
      {"http://localhost\t.evil.test/", kNotWeb},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto r = web_url(c.address);
    if (!c.refusal) {
      EXPECT_TRUE(r) << r.error();
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.refusal + quoted(c.address));
  }
  EXPECT_EQ(web_url("ftp://a\"b").error(), std::string(kOnly) + "\"ftp://a\\\"b\"");
}

TEST(IterateAddress, BareAndWatchedHosts) {
  EXPECT_EQ(bare("https://a.test/p?q=1#f"), "https://a.test/p");
  EXPECT_EQ(bare("https://a.test/p#f?q"), "https://a.test/p");
  EXPECT_EQ(bare("https://a.test/p"), "https://a.test/p");

  set_settings({});
  struct Case {
    const char* address;
    bool watched;
  };
  const Case cases[] = {
      {"https://cdn.tarnwick.io/loader.js", true},
      {"https://TARNWICKcdn.net/x", true},
      {"https://shopify.com/x", true},
      {"https://cdn.shopify.com/s/files/x.png", true},
      {"https://my-shop.myshopify.com/api", true},
      {"https://myshopify.com/", false},
      {"https://notshopify.com/", false},
      {"https://shopify.com.evil.test/", false},
      {"https://example.com/tarnwick", false},
      {"data:text/plain,tarnwick", false},
      {"garbage", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(watched_host(c.address), c.watched);
  }
}

}  // namespace
}  // namespace iterate
