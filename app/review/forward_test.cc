/*
 * Checks the tracking of failed requests, the event filter, and the two combined in a `Forwarder`.
 * Small builders make DevTools events in the shape the code reads, and the expected
 * `Network.failed` event is built the same way, so results compare as whole JSON values. Within
 * each network test the calls share one `WatchedRequests`, so their order matters: a request has
 * to be sent before its failed load can be reported.
 */
#include "app/review/forward.h"

#include <gtest/gtest.h>

#include "app/review/settings.h"
#include "tests/peers/browser-review-rig.h"

namespace iterate {
namespace {

using nlohmann::json;

json sent(const std::string& id, const std::string& url) {
  return {{"method", "Network.requestWillBeSent"},
          {"params", {{"requestId", id}, {"request", {{"url", url}}}}}};
}
// `extra` is merged over the params, so a test adds `errorText` or `canceled` only where it
// matters; the default leaves just the id.
json failed_load(const std::string& id, json extra = json::object()) {
  json params = {{"requestId", id}};
  params.update(extra);
  return {{"method", "Network.loadingFailed"}, {"params", params}};
}
json response(const std::string& id, const std::string& url, json status) {
  return {{"method", "Network.responseReceived"},
          {"params", {{"requestId", id}, {"response", {{"url", url}, {"status", status}}}}}};
}
json network_failed(const std::string& url, int status, const std::string& error) {
  return {{"method", "Network.failed"},
          {"params", {{"url", url}, {"status", status}, {"error", error}}}};
}

TEST(IterateForward, FailedRequestsOfWatchedHosts) {
  set_settings({});
  WatchedRequests requests;
  const std::string shop = "https://a.myshopify.com/cart.js?v=2#x";

  EXPECT_FALSE(failed_request(sent("1", shop), requests));
  EXPECT_EQ(
      failed_request(failed_load("1", {{"errorText", "net::ERR_NAME_NOT_RESOLVED"}}), requests),
      network_failed("https://a.myshopify.com/cart.js", 0, "net::ERR_NAME_NOT_RESOLVED"));
  EXPECT_FALSE(failed_request(failed_load("1"), requests)) << "each failure is told once";

  failed_request(sent("2", shop), requests);
  // The cancellation gives no event, though the request was watched and still on record.
  EXPECT_FALSE(failed_request(failed_load("2", {{"canceled", true}}), requests));
  failed_request(sent("3", shop), requests);
  // A `canceled` of false doesn't hold the failure back, and an `errorText` that isn't text is
  // replaced by "failed".
  EXPECT_EQ(failed_request(failed_load("3", {{"canceled", false}, {"errorText", 5}}), requests),
            network_failed("https://a.myshopify.com/cart.js", 0, "failed"));

  failed_request(sent("4", shop), requests);
  EXPECT_FALSE(failed_request(
      {{"method", "Network.loadingFinished"}, {"params", {{"requestId", "4"}}}}, requests));
  EXPECT_FALSE(failed_request(failed_load("4"), requests)) << "a finished request is forgotten";

  failed_request(sent("5", "https://example.com/x.js"), requests);
  EXPECT_FALSE(failed_request(failed_load("5"), requests)) << "not a watched host";

  // No request with id 6 was sent: error statuses are judged from the response alone, and the
  // address loses its query and fragment.
  EXPECT_EQ(failed_request(response("6", "https://cdn.tarnwick.io/l.js?x#y", 404), requests),
            network_failed("https://cdn.tarnwick.io/l.js", 404, ""));
  // 399 lies just under the limit of 400, and the next line's status is text, which doesn't count
  // as a number.
  EXPECT_FALSE(failed_request(response("7", "https://cdn.tarnwick.io/l.js", 399), requests));
  EXPECT_FALSE(failed_request(response("8", "https://cdn.tarnwick.io/l.js", "500"), requests));
  EXPECT_FALSE(failed_request(response("9", "https://example.com/x", 500), requests));
  EXPECT_FALSE(failed_request({{"method", "Page.frameNavigated"}, {"params", {}}}, requests));
}

TEST(IterateForward, WatchedRequestsAreForgottenPastFiveHundred) {
  WatchedRequests requests;
  // Ids 0 to 500 make 501 inserts; the last one finds 500 entries, which isn't more than 500, so
  // nothing is cleared yet.
  for (int i = 0; i <= 500; ++i)
    failed_request(sent(std::to_string(i), "https://shopify.com/" + std::to_string(i)), requests);
  EXPECT_EQ(requests.urls.size(), 501u);
  // Finds 501 entries, so the map is emptied before this one goes in.
  failed_request(sent("new", "https://shopify.com/new"), requests);
  EXPECT_EQ(requests.urls.size(), 1u);
  // Request 7 was dropped with the rest, so its failure goes unreported, while the one stored
  // after the clearing is still known.
  EXPECT_FALSE(failed_request(failed_load("7"), requests));
  EXPECT_TRUE(failed_request(failed_load("new"), requests));
}

TEST(IterateForward, WhichEventsReachThePage) {
  struct Case {
    const char* name;
    json event;
    bool forwarded;
  };
  const Case cases[] = {
      {"end", {{"method", "closed"}}, true},
      {"top frame",
       {{"method", "Page.frameNavigated"}, {"params", {{"frame", {{"id", "1"}}}}}},
       true},
      {"iframe",
       {{"method", "Page.frameNavigated"},
        {"params", {{"frame", {{"id", "2"}, {"parentId", "1"}}}}}},
       false},
      {"binding",
       {{"method", "Runtime.bindingCalled"}, {"params", {{"name", "__tarnwickStudio"}}}},
       true},
      {"other binding",
       {{"method", "Runtime.bindingCalled"}, {"params", {{"name", "other"}}}},
       false},
      {"exception", {{"method", "Runtime.exceptionThrown"}, {"params", {}}}, true},
      {"console.error",
       {{"method", "Runtime.consoleAPICalled"}, {"params", {{"type", "error"}}}},
       true},
      {"console.warn",
       {{"method", "Runtime.consoleAPICalled"}, {"params", {{"type", "warning"}}}},
       false},
      {"console.log",
       {{"method", "Runtime.consoleAPICalled"}, {"params", {{"type", "log"}}}},
       false},
      {"review page detached",
       {{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S1"}}}},
       true},
      {"first tab detached",
       {{"method", "Target.detachedFromTarget"}, {"params", {{"sessionId", "S0"}}}},
       false},
      {"anything else", {{"method", "Page.loadEventFired"}, {"params", {}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "S1" plays the review page, so a detach event passes only with that session id.
    EXPECT_EQ(forwarded(c.event, "S1"), c.forwarded);
  }
}

TEST(IterateForward, ForwarderSendsFailuresInPlaceOfTheirEvent) {
  auto sink = std::make_shared<review_rig::Sink>();
  Forwarder forward(shell::Channel(sink, 1));
  forward.watch_page("S1");
  // The extra `sessionId` shows that a forwarded event arrives whole, with fields the filter
  // doesn't read.
  json error = {
      {"method", "Runtime.consoleAPICalled"}, {"params", {{"type", "error"}}}, {"sessionId", "S1"}};
  forward(error);
  forward({{"method", "Runtime.consoleAPICalled"}, {"params", {{"type", "log"}}}});
  // `Network.failed` takes the place of this response, which isn't among the messages itself;
  // neither is the console.log before it.
  forward(response("1", "https://shopify.com/x", 500));
  forward({{"method", "closed"}});
  EXPECT_EQ(sink->messages(),
            (std::vector<json>{
                error, network_failed("https://shopify.com/x", 500, ""), {{"method", "closed"}}}));
}

}  // namespace
}  // namespace iterate
