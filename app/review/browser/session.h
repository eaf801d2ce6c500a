// A DevTools session: the one connection to one running review browser, its
// numbered requests with their time limit, and the page (tab) the review
// works on, attached in flattened mode so that page requests travel on the
// same socket, tagged with the page's session id.
//
// Uses: the review start creates sessions with `start`; the page commands
// talk to the page with `Session::send`; the stop command and the exit hook
// end them with `close_then` and `Session::kill`.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/review/browser/child.h"
#include "app/review/browser/link.h"
#include "shell/runtime.h"

namespace browser {

class Session {
 public:
  Session(Child child, std::shared_ptr<Link> link);
  // Closes the outgoing queue and the connection; the browser keeps running
  // (only `kill` and `close_then` end it).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sends `method` to the browser, or with `to_page` to the attached page,
  // and waits for its reply, at most 30 seconds.
  Reply send(std::string_view method, nlohmann::json params, bool to_page);
  // The same with another limit; its expiry gives the 30-second text too, for
  // callers that ignore it.
  Reply send(std::string_view method, nlohmann::json params, bool to_page,
             std::chrono::milliseconds limit);

  // Later page requests go to the page of DevTools session `id`.
  void use_page(std::string id);
  std::string page() const;

  // Ends the browser process at once; harmless when it has ended.
  void kill();
  // True once the browser process has ended (reaps it).
  bool ended();
  pid_t pid() const { return pid_; }

 private:
  Child child_;
  std::shared_ptr<Link> outgoing_;
  mutable std::mutex page_mutex_;
  std::string page_session_;
  std::atomic<uint64_t> next_id_{1};
  pid_t pid_;
};

// Starts the browser on `profile` with a debugging port, connects to the
// port the browser announces, and attaches to a page. On failure the
// browser is not left running.
std::expected<std::shared_ptr<Session>, std::string> start(const std::string& executable,
                                                           const std::string& profile,
                                                           EventCallback callback);

// Asks the browser to quit (at most 5 seconds), waits up to 2 seconds on the
// runtime's timers, then kills it; `done` runs once the browser has ended or
// been killed (at once without a session). Never fails.
void close_then(const std::shared_ptr<Session>& session, shell::Runtime& runtime,
                std::function<void()> done);

}  // namespace browser
