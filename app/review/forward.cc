/*
 * Decides which browser events reach the page and in what form. An event first goes through the
 * network tracking, which keeps watched addresses by request id and may turn a failure into a
 * `Network.failed` event; when that yields nothing, a filter on the method decides whether the
 * event is passed on unchanged. The address map and the watched session id each have their own
 * mutex, and neither is held while sending.
 */
#include "app/review/forward.h"

#include "app/review/address.h"

namespace iterate {

using nlohmann::json;

namespace {

// Missing keys and non-objects give a shared null, so lookups can be chained without checks. The
// reference can point into `object`, which then has to outlive it.
const json& at(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it != object.end() ? *it : none;
}

std::string text(const json& value) { return value.is_string() ? value.get<std::string>() : ""; }

json failed(std::string url, int64_t status, std::string error) {
  return json{
      {"method", "Network.failed"},
      {"params", {{"url", std::move(url)}, {"status", status}, {"error", std::move(error)}}}};
}

}  // namespace

std::optional<json> failed_request(const json& event, WatchedRequests& requests) {
  std::string method = text(at(event, "method"));
  const json& params = at(event, "params");
  std::string id = text(at(params, "requestId"));

  if (method == "Network.requestWillBeSent") {
    std::string url = text(at(at(params, "request"), "url"));
    if (watched_host(url)) {
      std::lock_guard lock(requests.mutex);
      // Checked before the insert: the 502nd address finds 501 entries, empties the map and is
      // then stored alone.
      if (requests.urls.size() > 500) requests.urls.clear();
      requests.urls[id] = bare(url);
    }
    return std::nullopt;
  }
  if (method == "Network.loadingFinished") {
    std::lock_guard lock(requests.mutex);
    requests.urls.erase(id);
    return std::nullopt;
  }
  if (method == "Network.loadingFailed") {
    std::optional<std::string> url;
    {
      std::lock_guard lock(requests.mutex);
      auto it = requests.urls.find(id);
      if (it != requests.urls.end()) {
        url = std::move(it->second);
        requests.urls.erase(it);
      }
    }
    // Read after the erase, so a canceled request is forgotten too, only without an event.
    const json& canceled = at(params, "canceled");
    if (!url || (canceled.is_boolean() && canceled.get<bool>())) return std::nullopt;
    const json& error = at(params, "errorText");
    return failed(std::move(*url), 0, error.is_string() ? error.get<std::string>() : "failed");
  }
  if (method == "Network.responseReceived") {
    const json& response = at(params, "response");
    std::string url = text(at(response, "url"));
    const json& status = at(response, "status");
    // Judged from the response alone, without the map; 400 is the lowest status reported.
    if (!status.is_number_integer() || status.get<int64_t>() < 400) return std::nullopt;
    if (!watched_host(url)) return std::nullopt;
    return failed(bare(url), status.get<int64_t>(), "");
  }
  return std::nullopt;
}

bool forwarded(const json& event, const std::string& watched_page) {
  std::string method = text(at(event, "method"));
  const json& params = at(event, "params");
  if (method == "closed" || method == "Runtime.exceptionThrown") return true;
  if (method == "Page.frameNavigated") {
    const json& frame = at(params, "frame");
    // Only child frames carry a `parentId`, so iframe navigations stay out.
    return !frame.is_object() || !frame.contains("parentId");
  }
  if (method == "Runtime.bindingCalled") return text(at(params, "name")) == "__tarnwickStudio";
  if (method == "Runtime.consoleAPICalled") return text(at(params, "type")) == "error";
  if (method == "Target.detachedFromTarget") {
    const json& id = at(params, "sessionId");
    // An event without a text id doesn't match, whatever `watched_page` holds.
    return id.is_string() && id.get<std::string>() == watched_page;
  }
  return false;
}

void Forwarder::watch_page(std::string session_id) {
  std::lock_guard lock(page_mutex_);
  watched_page_ = std::move(session_id);
}

void Forwarder::operator()(const json& event) {
  if (auto failure = failed_request(event, requests_)) {
    events_.send(std::move(*failure));
    return;
  }
  bool send;
  {
    std::lock_guard lock(page_mutex_);
    send = forwarded(event, watched_page_);
  }
  if (send) events_.send(event);
}

}  // namespace iterate
