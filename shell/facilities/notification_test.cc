#include "shell/facilities/notification.h"

#include <gtest/gtest.h>

namespace shell::notification {
namespace {

TEST(NotificationBody, MarkupIsShownAsTyped) {
  const std::string body = "Finished with 1 error: <b>Shop & Co</b> <a href=\"x\">";
  EXPECT_EQ(body_text(body, false), body);
  EXPECT_EQ(body_text(body, true),
            "Finished with 1 error: &lt;b&gt;Shop &amp; Co&lt;/b&gt; &lt;a href=&quot;x&quot;&gt;");
}

}  // namespace
}  // namespace shell::notification
