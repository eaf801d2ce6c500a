// A DevTools session: the one connection to one running review browser, its
// numbered requests with their time limit, and the page (tab) the review
// works on, attached in flattened mode so that page requests travel on the
// same socket, tagged with the page's session id.
//
// Every request is answered through a callback, and its time limit is a
// timer of the runtime: a command that talks to the browser holds no thread
// while it waits.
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
#include <vector>

#include <nlohmann/json.hpp>

#include "app/review/browser/child.h"
#include "app/review/browser/link.h"
#include "shell/runtime.h"

namespace browser {

// A request's receiver. It runs on the connection's reader when the reply
// (or the connection's end) comes, on a worker of the runtime when the time
// limit passes first, and at once on the sender's thread when the
// connection has already ended. It must not block: what waits, waits on the
// runtime's timers, and longer work goes to the runtime's workers.
using Then = std::function<void(Reply)>;

// The limit of each request.
inline constexpr std::chrono::milliseconds kRequestLimit = std::chrono::seconds(30);

// One request of a sequence: its reply's failure ends the sequence unless
// it is `optional`.
struct Request {
  std::string method;
  nlohmann::json params = nlohmann::json::object();
  bool to_page = false;
  bool optional = false;
};

class Session {
 public:
  // `limit` other than the default is for tests; a request that outlives it
  // still fails with the 30-second text.
  Session(Child child, std::shared_ptr<Link> link, std::chrono::milliseconds limit = kRequestLimit);
  // Closes the outgoing queue and the connection; the browser keeps running
  // (only `kill` and `close_then` end it).
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Sends `method` to the browser, or with `to_page` to the attached page;
  // `then` gets its reply, or "The browser didn't answer <method> within 30
  // seconds." once the session's limit has passed. No thread waits for it:
  // the limit is a timer of `runtime`.
  void send(shell::Runtime& runtime, std::string_view method, nlohmann::json params, bool to_page,
            Then then);
  // The same with another limit; its expiry gives the 30-second text too, for
  // callers that ignore it.
  void send(shell::Runtime& runtime, std::string_view method, nlohmann::json params, bool to_page,
            std::chrono::milliseconds limit, Then then);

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
  std::chrono::milliseconds limit_;
};

// Sends `requests` one after the other, each once the one before has been
// answered; `done` gets the last reply, or the first failure of a request
// that is not optional (the rest are then not sent).
void send_each(std::shared_ptr<Session> session, shell::Runtime& runtime,
               std::vector<Request> requests, Then done);

using Started = std::expected<std::shared_ptr<Session>, std::string>;

// Starts the browser on `profile` with a debugging port, connects to the
// port the browser announces, and attaches to a page; `done` gets the
// session, or the failure's text. The waits are the runtime's timers. On
// failure the browser is not left running.
void start(const std::string& executable, const std::string& profile, EventCallback callback,
           shell::Runtime& runtime, std::function<void(Started)> done);

// Asks the browser to quit (at most 5 seconds), waits up to 2 seconds on the
// runtime's timers, then kills it; `done` runs on a worker of the runtime
// once the browser has ended or been killed (at once without a session).
// Never fails.
void close_then(const std::shared_ptr<Session>& session, shell::Runtime& runtime,
                std::function<void()> done);

}  // namespace browser
