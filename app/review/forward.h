// Forwarding the review browser's events to the page: a small selection of
// DevTools events, plus the program's own "Network.failed" for requests to
// watched hosts that fail or answer with an error status.
//
// Uses: the review start makes one `Forwarder` per session and gives it to
// the session as its event callback.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/command.h"

namespace iterate {

// Requests to watched hosts still under way: DevTools request id -> the
// address without query and fragment. Never more than 501 entries.
struct WatchedRequests {
  std::mutex mutex;
  std::map<std::string, std::string> urls;
};

// Reads one network event: remembers or forgets a watched request, and
// answers a "Network.failed" event when one failed.
std::optional<nlohmann::json> failed_request(const nlohmann::json& event,
                                             WatchedRequests& requests);

// True for the events the page receives as they are.
bool forwarded(const nlohmann::json& event, const std::string& watched_page);

class Forwarder {
 public:
  explicit Forwarder(shell::Channel events) : events_(std::move(events)) {}

  // The DevTools session id of the review page (empty until it is attached).
  void watch_page(std::string session_id);
  // Called by the session's reader with each event.
  void operator()(const nlohmann::json& event);

 private:
  shell::Channel events_;
  std::mutex page_mutex_;
  std::string watched_page_;
  WatchedRequests requests_;
};

}  // namespace iterate
