/*
 * Takes a browser from launch to exit, waiting for it through callbacks and timers of the runtime.
 * A start launches the process, learns its address from a line of its standard error, connects on
 * a worker, attaches to a tab and only then hands out the session. Requests share one id counter
 * and one socket, and those for the page get its id as they are sent. The callbacks of a start or
 * a close hold the session, which keeps it alive between steps.
 */
#include "app/review/browser/session.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "app/review/browser/launch.h"
#include "shell/text.h"

namespace browser {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kPortLimit = 20s;
constexpr auto kPortPoll = 150ms;

std::string text_at(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

using Outcome = std::expected<void, std::string>;

// Attaches the new session to the browser's first tab (or a new blank one),
// then `done`.
void attach(std::shared_ptr<Session> session, shell::Runtime& runtime,
            std::function<void(Outcome)> done) {
  auto attach_to = [session, &runtime, done](const std::string& page) {
    session->send(runtime, "Target.attachToTarget", json{{"targetId", page}, {"flatten", true}},
                  false, [session, &runtime, done](Reply attached) {
                    if (!attached) return done(std::unexpected(attached.error()));
                    // Has to come before `send_each`, because a page request takes the page's id
                    // when it is sent. Of the two requests only `Page.enable` can fail the attach.
                    session->use_page(text_at(*attached, "sessionId"));
                    send_each(session, runtime,
                              {{"Page.enable", json::object(), true},
                               {"Page.bringToFront", json::object(), true, true}},
                              [done](Reply enabled) {
                                if (!enabled) return done(std::unexpected(enabled.error()));
                                done({});
                              });
                  });
  };
  session->send(runtime, "Target.getTargets", json::object(), false,
                [session, &runtime, done, attach_to](Reply targets) {
                  if (!targets) return done(std::unexpected(targets.error()));
                  if (targets->is_object() && targets->contains("targetInfos") &&
                      (*targets)["targetInfos"].is_array()) {
                    // The first target of type page decides: when its id isn't a text, the search
                    // stops and a new tab is created.
                    for (const auto& info : (*targets)["targetInfos"]) {
                      if (info.is_object() && info.value("type", json()) == "page") {
                        if (info.contains("targetId") && info["targetId"].is_string())
                          return attach_to(info["targetId"].get<std::string>());
                        break;
                      }
                    }
                  }
                  session->send(runtime, "Target.createTarget", json{{"url", "about:blank"}}, false,
                                [done, attach_to](Reply created) {
                                  if (!created) return done(std::unexpected(created.error()));
                                  attach_to(text_at(*created, "targetId"));
                                });
                });
}

}  // namespace

// `pid_` is read from `child_`, as the parameter has been moved from by then; this needs `child_`
// declared before `pid_`.
Session::Session(Child child, std::shared_ptr<Link> link, std::chrono::milliseconds limit)
    : child_(std::move(child)), outgoing_(std::move(link)), pid_(child_->pid()), limit_(limit) {}

Session::~Session() {
  if (outgoing_) outgoing_->close();
}

void Session::send(shell::Runtime& runtime, std::string_view method, json params, bool to_page,
                   Then then) {
  send(runtime, method, std::move(params), to_page, limit_, std::move(then));
}

void Session::send(shell::Runtime& runtime, std::string_view method, json params, bool to_page,
                   std::chrono::milliseconds limit, Then then) {
  uint64_t id = next_id_.fetch_add(1);
  json request{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (to_page) request["sessionId"] = page();
  // The slot hands on the first of the reply, the connection's end and the
  // limit's expiry.
  auto slot = std::make_shared<ReplySlot>(std::move(then));
  outgoing_->expect(id, slot);
  // Bytes that aren't valid UTF-8 are replaced, where the default dump would throw.
  if (!outgoing_->post(request.dump(-1, ' ', false, json::error_handler_t::replace))) {
    // The receiver runs here, before `send` returns, so a caller must not hold a lock that its
    // receiver takes.
    outgoing_->forget(id);
    return slot->deliver(std::unexpected(std::string("The browser closed.")));
  }
  // A reply doesn't cancel the timer: after one that came in 1 second it still fires at the limit,
  // and the slot drops its late delivery. It holds the link weakly, so a pending timer doesn't
  // keep the connection's object alive.
  runtime.after(limit, [slot, link = std::weak_ptr<Link>(outgoing_), id,
                        expired = "The browser didn't answer " + std::string(method) +
                                  " within 30 seconds."] {
    if (auto held = link.lock()) held->forget(id);
    slot->deliver(std::unexpected(expired));
  });
}

void Session::use_page(std::string id) {
  std::lock_guard lock(page_mutex_);
  page_session_ = std::move(id);
}

std::string Session::page() const {
  std::lock_guard lock(page_mutex_);
  return page_session_;
}

void Session::kill() { child_->kill(); }

bool Session::ended() { return child_->ended(); }

// One request is out at a time, so the shared state needs no lock. An empty list gives `done` a
// null result at once. Optional replies are not kept: for `Page.enable` and then an optional
// `Page.bringToFront`, `done` gets the reply to the first.
void send_each(std::shared_ptr<Session> session, shell::Runtime& runtime,
               std::vector<Request> requests, Then done) {
  struct Walk {
    std::shared_ptr<Session> session;
    shell::Runtime& runtime;
    std::vector<Request> requests;
    Then done;
    size_t next = 0;
    Reply last = json(nullptr);
  };
  auto walk = std::make_shared<Walk>(
      Walk{std::move(session), runtime, std::move(requests), std::move(done)});
  // Each step sends one request; its receiver takes the next step.
  auto step = std::make_shared<std::function<void()>>();
  *step = [walk, weak = std::weak_ptr<std::function<void()>>(step)] {
    // The function holds itself weakly, since a strong pointer inside it would be a cycle that is
    // never freed. The pending receiver carries a strong one, which keeps the function alive until
    // the next step.
    auto self = weak.lock();
    if (walk->next == walk->requests.size()) return walk->done(std::move(walk->last));
    // Advanced before sending, because on an ended connection the receiver runs inside `send` and
    // takes the next step from there.
    Request& request = walk->requests[walk->next++];
    walk->session->send(walk->runtime, request.method, std::move(request.params), request.to_page,
                        [walk, self, optional = request.optional](Reply reply) {
                          if (!optional) {
                            if (!reply) return walk->done(std::move(reply));
                            walk->last = std::move(reply);
                          }
                          (*self)();
                        });
  };
  (*step)();
}

void start(const std::string& executable, const std::string& profile, EventCallback callback,
           shell::Runtime& runtime, std::function<void(Started)> done) {
  // The browser writes its port in the profile too; an old file there would
  // only mislead whoever looks.
  std::error_code ec;
  std::filesystem::remove(profile + "/DevToolsActivePort", ec);

  // The address the browser announces on its standard error, once, and the
  // start that waits for it until the address or a failure settles it.
  struct Announced {
    // Guards both fields, which the standard error reader, `start` and the timer use. Whoever
    // empties a set `waiting` under it settles the start, which keeps `done` to one call.
    std::mutex mutex;
    std::optional<DevToolsAddress> address;
    std::function<void(DevToolsAddress)> waiting;
  };
  auto announced = std::make_shared<Announced>();
  auto child = launch(executable, profile, {"--remote-debugging-port=0", "--window-size=1440,900"},
                      "about:blank", [announced](std::string_view line) {
                        auto address = parse_announcement(line);
                        if (!address) return;
                        std::function<void(DevToolsAddress)> waiting;
                        {
                          std::lock_guard lock(announced->mutex);
                          if (announced->address) return;
                          announced->address = address;
                          waiting = std::move(announced->waiting);
                          // A moved-from function has no specified state, and `watch` reads an
                          // empty one as settled, so it is cleared explicitly.
                          announced->waiting = nullptr;
                        }
                        // Empty when the address came before `start` stored its callback; `start`
                        // then finds the address itself.
                        if (waiting) waiting(*address);
                      });
  if (!child) return done(std::unexpected(child.error()));

  // Connects and attaches, on a worker: the announcement comes on the
  // browser's standard error reader.
  auto connect = [child = *child, callback = std::move(callback), &runtime,
                  done](DevToolsAddress port) {
    runtime.spawn([child, callback, &runtime, done, port] {
      auto link = Link::open(port.port, port.path, callback);
      if (!link) {
        child->kill();
        return done(std::unexpected("Couldn't connect to the browser: " + link.error()));
      }
      auto session = std::make_shared<Session>(child, std::move(*link));
      attach(session, runtime, [session, done](Outcome attached) {
        if (!attached) {
          session->kill();
          return done(std::unexpected(attached.error()));
        }
        done(session);
      });
    });
  };
  std::optional<DevToolsAddress> port;
  {
    std::lock_guard lock(announced->mutex);
    // Looking and storing under one lock leaves no gap in which both sides could miss the
    // announcement.
    port = announced->address;
    if (!port) announced->waiting = connect;
  }
  if (port) return connect(*port);

  // Until the address settles the start: every 150 ms, whether the browser
  // has ended, or the 20 seconds have passed.
  auto watch = std::make_shared<std::function<void()>>();
  *watch = [announced, child = *child, &runtime, done, began = std::chrono::steady_clock::now(),
            weak = std::weak_ptr<std::function<void()>>(watch)] {
    auto self = weak.lock();
    bool ended = child->ended();
    // Looked at only every 150 ms, so the limit is noticed at about the 134th check, 20.1 seconds
    // in.
    bool late = std::chrono::steady_clock::now() - began > kPortLimit;
    {
      std::lock_guard lock(announced->mutex);
      if (!announced->waiting) return;  // announced
      // Cleared under the lock, so a later announcement finds nothing to call and can't settle the
      // start again.
      if (ended || late) announced->waiting = nullptr;
    }
    // An end without an announcement is taken to mean that the new process handed over to a
    // browser already open on the profile.
    if (ended)
      return done(std::unexpected(std::string(
          "The Tarnwick browser window is still open. Close it, then try again: the review "
          "needs it to itself.")));
    if (late) {
      child->kill();
      return done(
          std::unexpected(std::string("The browser didn't open its debugging port in time.")));
    }
    runtime.after(kPortPoll, [self] { (*self)(); });
  };
  runtime.after(kPortPoll, [watch] { (*watch)(); });
}

namespace {

// Checks up to `rounds` more times, 100 ms apart, whether the browser has
// ended; kills it when it hasn't, then `done`.
void await_end(std::shared_ptr<Session> session, shell::Runtime& runtime, int rounds,
               std::function<void()> done) {
  // Given 20 rounds, this checks at once and then up to 20 times more, so the kill comes after
  // about 2 seconds.
  if (session->ended()) return done();
  if (rounds == 0) {
    session->kill();
    return done();
  }
  runtime.after(100ms, [session, &runtime, rounds, done = std::move(done)]() mutable {
    await_end(std::move(session), runtime, rounds - 1, std::move(done));
  });
}

}  // namespace

void close_then(const std::shared_ptr<Session>& session, shell::Runtime& runtime,
                std::function<void()> done) {
  if (!session) return done();
  // The outcome is ignored: a lost connection or the 5-second limit leads to the same wait, about
  // 7 seconds at worst.
  session->send(
      runtime, "Browser.close", json::object(), false, 5s,
      [session, &runtime, done = std::move(done)](Reply) {
        // Moves the wait off the connection's reader, where this receiver may be running and must
        // not block.
        runtime.spawn([session, &runtime, done] { await_end(session, runtime, 20, done); });
      });
}

}  // namespace browser
