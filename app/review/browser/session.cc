#include "app/review/browser/session.h"

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "app/review/browser/launch.h"
#include "shell/text.h"

namespace browser {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr auto kRequestLimit = 30s;
constexpr auto kPortLimit = 20s;
constexpr auto kPortPoll = 150ms;

std::string text_at(const json& object, const char* key) {
  if (!object.is_object()) return "";
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : "";
}

// Attaches the new session to the browser's first tab (or a new blank one).
std::expected<void, std::string> attach(Session& session) {
  auto targets = session.send("Target.getTargets", json::object(), false);
  if (!targets) return std::unexpected(targets.error());
  std::string page;
  bool found = false;
  if (targets->is_object() && targets->contains("targetInfos") &&
      (*targets)["targetInfos"].is_array()) {
    for (const auto& info : (*targets)["targetInfos"]) {
      if (info.is_object() && info.value("type", json()) == "page") {
        if (info.contains("targetId") && info["targetId"].is_string()) {
          page = info["targetId"].get<std::string>();
          found = true;
        }
        break;
      }
    }
  }
  if (!found) {
    auto created = session.send("Target.createTarget", json{{"url", "about:blank"}}, false);
    if (!created) return std::unexpected(created.error());
    page = text_at(*created, "targetId");
  }
  auto attached =
      session.send("Target.attachToTarget", json{{"targetId", page}, {"flatten", true}}, false);
  if (!attached) return std::unexpected(attached.error());
  session.use_page(text_at(*attached, "sessionId"));
  auto enabled = session.send("Page.enable", json::object(), true);
  if (!enabled) return std::unexpected(enabled.error());
  session.send("Page.bringToFront", json::object(), true);
  return {};
}

}  // namespace

Session::Session(Child child, std::shared_ptr<Link> link)
    : child_(std::move(child)), outgoing_(std::move(link)), pid_(child_->pid()) {}

Session::~Session() {
  if (outgoing_) outgoing_->close();
}

Reply Session::send(std::string_view method, json params, bool to_page) {
  return send(method, std::move(params), to_page, kRequestLimit);
}

Reply Session::send(std::string_view method, json params, bool to_page,
                    std::chrono::milliseconds limit) {
  uint64_t id = next_id_.fetch_add(1);
  json request{{"id", id}, {"method", method}, {"params", std::move(params)}};
  if (to_page) request["sessionId"] = page();
  auto slot = std::make_shared<ReplySlot>();
  outgoing_->expect(id, slot);
  if (!outgoing_->post(request.dump(-1, ' ', false, json::error_handler_t::replace))) {
    outgoing_->forget(id);
    return std::unexpected(std::string("The browser closed."));
  }
  auto reply = slot->wait_for(limit);
  if (!reply) {
    outgoing_->forget(id);
    return std::unexpected("The browser didn't answer " + std::string(method) +
                           " within 30 seconds.");
  }
  return *reply;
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

std::expected<std::shared_ptr<Session>, std::string> start(const std::string& executable,
                                                           const std::string& profile,
                                                           EventCallback callback) {
  // The browser writes its port in the profile too; an old file there would
  // only mislead whoever looks.
  std::error_code ec;
  std::filesystem::remove(profile + "/DevToolsActivePort", ec);

  // The address the browser announces on its standard error, once.
  struct Announced {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<DevToolsAddress> address;
  };
  auto announced = std::make_shared<Announced>();
  auto child = launch(executable, profile, {"--remote-debugging-port=0", "--window-size=1440,900"},
                      "about:blank", [announced](std::string_view line) {
                        auto address = parse_announcement(line);
                        if (!address) return;
                        std::lock_guard lock(announced->mutex);
                        if (announced->address) return;
                        announced->address = std::move(address);
                        announced->ready.notify_all();
                      });
  if (!child) return std::unexpected(child.error());

  auto began = std::chrono::steady_clock::now();
  std::optional<DevToolsAddress> port;
  while (true) {
    {
      std::unique_lock lock(announced->mutex);
      announced->ready.wait_for(lock, kPortPoll, [&] { return announced->address.has_value(); });
      port = announced->address;
    }
    if (port) break;
    if ((*child)->ended())
      return std::unexpected(std::string(
          "The Tarnwick browser window is still open. Close it, then try again: the review "
          "needs it to itself."));
    if (std::chrono::steady_clock::now() - began > kPortLimit) {
      (*child)->kill();
      return std::unexpected(std::string("The browser didn't open its debugging port in time."));
    }
  }

  auto link = Link::open(port->port, port->path, std::move(callback));
  if (!link) {
    (*child)->kill();
    return std::unexpected("Couldn't connect to the browser: " + link.error());
  }
  auto session = std::make_shared<Session>(std::move(*child), std::move(*link));
  if (auto attached = attach(*session); !attached) {
    session->kill();
    return std::unexpected(attached.error());
  }
  return session;
}

namespace {

// Checks up to `rounds` more times, 100 ms apart, whether the browser has
// ended; kills it when it hasn't, then `done`.
void await_end(std::shared_ptr<Session> session, shell::Runtime& runtime, int rounds,
               std::function<void()> done) {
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
  session->send("Browser.close", json::object(), false, 5s);
  await_end(session, runtime, 20, std::move(done));
}

}  // namespace browser
