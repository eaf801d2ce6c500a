/*
 * Opens a review by a chain of callbacks in place of blocking waits. iterate_start checks its
 * arguments, takes the old session from the slot and closes it; open_review then launches a
 * browser, popup_then opens a separate window and attaches to it, and set_up_page prepares and
 * navigates it. The finished session goes into the slot last. Failures travel along the chain to
 * the one answer. The runtime is captured by reference throughout, so it must outlive the
 * callbacks.
 */
#include "app/review/start.h"

#include <algorithm>
#include <functional>
#include <memory>

#include "app/review/address.h"
#include "app/review/browser/find.h"
#include "app/review/browser/launch.h"
#include "app/review/settings.h"
#include "app/review/slot.h"

namespace iterate {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

// void discards the window object, so the evaluation has no value to return.
constexpr const char* kPopup =
    "void window.open('about:blank', '_blank', 'popup,width=1440,height=900')";

using Outcome = std::expected<void, std::string>;
using Then = std::function<void(Outcome)>;

// The ids of the page targets in a reply to Target.getTargets.
std::vector<std::string> page_ids(const json& targets) {
  std::vector<std::string> ids;
  // A reply of another shape gives an empty list, not an error, so find_popup merely looks again.
  if (!targets.is_object()) return ids;
  auto infos = targets.find("targetInfos");
  if (infos == targets.end() || !infos->is_array()) return ids;
  for (const auto& info : *infos) {
    if (!info.is_object() || info.value("type", json()) != "page") continue;
    auto id = info.find("targetId");
    if (id != info.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

// Looks up to `rounds` more times, 100 ms apart on the runtime's timers, for
// a page that is not in `before`; attaches to it, closes the others, then
// `done`.
void find_popup(std::shared_ptr<browser::Session> session, std::shared_ptr<Forwarder> forwarder,
                std::shared_ptr<std::vector<std::string>> before, shell::Runtime& runtime,
                int rounds, Then done) {
  // popup_then starts with 50 rounds, so the search lasts about 5 seconds plus the time of the
  // replies before it gives up.
  if (rounds == 0)
    return done(std::unexpected(std::string("The browser didn't open the review's window.")));
  runtime.after(100ms, [session, forwarder, before, &runtime, rounds, done]() {
    pages(session, runtime, [session, forwarder, before, &runtime, rounds, done](Pages now) {
      if (!now) return done(std::unexpected(now.error()));
      std::string found;
      // The popup is recognised by difference: with A in before and a new list of A and B, B is
      // taken.
      for (const auto& id : *now)
        if (std::find(before->begin(), before->end(), id) == before->end()) {
          found = id;
          break;
        }
      if (found.empty()) return find_popup(session, forwarder, before, runtime, rounds - 1, done);
      session->send(
          runtime, "Target.attachToTarget", json{{"targetId", found}, {"flatten", true}}, false,
          [session, forwarder, before, &runtime, done](browser::Reply attached) {
            if (!attached) return done(std::unexpected(attached.error()));
            std::string sid;
            if (attached->is_object() && attached->contains("sessionId") &&
                (*attached)["sessionId"].is_string())
              sid = (*attached)["sessionId"].get<std::string>();
            // Both get the new id before set_up_page sends anything, so the page commands go to
            // the popup and not to a page about to be closed.
            forwarder->watch_page(sid);
            session->use_page(sid);
            // The old pages are closed after the popup exists, so the browser isn't left without a
            // window. The reply isn't examined: a page that won't close doesn't fail the start.
            std::vector<browser::Request> closes;
            for (const auto& id : *before)
              closes.push_back({"Target.closeTarget", json{{"targetId", id}}, false, true});
            browser::send_each(session, runtime, std::move(closes),
                               [done](browser::Reply) { done({}); });
          });
    });
  });
}

void set_up_page(std::shared_ptr<browser::Session> session, shell::Runtime& runtime,
                 const std::string& url, const std::string& overlay, Then done) {
  // Page.navigate comes last because the binding and the overlay script must be registered before
  // the document is created; a script added for new documents doesn't run in one that is already
  // there. Both use kWorld, so the overlay sees the binding and the page's own scripts don't.
  browser::send_each(
      std::move(session), runtime,
      {{"Page.enable", json::object(), true},
       {"Runtime.enable", json::object(), true},
       {"Network.enable", json::object(), true},
       {"Runtime.addBinding", json{{"name", kBinding}, {"executionContextName", kWorld}}, true},
       {"Page.addScriptToEvaluateOnNewDocument", json{{"source", overlay}, {"worldName", kWorld}},
        true},
       {"Page.bringToFront", json::object(), true, true},
       {"Page.navigate", json{{"url", url}}, true}},
      [done](browser::Reply navigated) {
        if (!navigated) return done(std::unexpected(navigated.error()));
        done({});
      });
}

// The start once the old review has ended: a fresh browser with the review
// window on `url`, in the slot.
void open_review(const std::string& browser_path, const std::string& profile,
                 const std::string& url, const std::string& overlay, shell::Channel events,
                 shell::Runtime& runtime, shell::Answer answer) {
  // The previous browser may have used this same profile, so this must not run until its session
  // has been closed.
  browser::free_profile(profile);
  auto forwarder = std::make_shared<Forwarder>(std::move(events));
  browser::start(
      browser_path, profile, [forwarder](const json& event) { (*forwarder)(event); }, runtime,
      [forwarder, url, overlay, &runtime, answer](browser::Started started) {
        if (!started) return answer(std::unexpected(started.error()));
        auto session = *started;
        // Until put is reached the slot doesn't know this session, so a failure here must kill the
        // browser itself or it would keep running.
        auto failed = [session, answer](const std::string& error) {
          session->kill();
          answer(std::unexpected(error));
        };
        popup_then(session, forwarder, runtime,
                   [session, url, overlay, &runtime, answer, failed](Outcome opened) {
                     if (!opened) return failed(opened.error());
                     set_up_page(session, runtime, url, overlay,
                                 [session, &runtime, answer, failed](Outcome ready) {
                                   if (!ready) return failed(ready.error());
                                   // A start that overlapped this one may have put its
                                   // session in meanwhile: close it, so that its browser
                                   // does not run on unseen.
                                   auto pushed_out = put(session);
                                   // Success is answered after that close, with the new session
                                   // already in the slot.
                                   browser::close_then(pushed_out, runtime,
                                                       [answer] { answer(json(nullptr)); });
                                 });
                   });
      });
}

}  // namespace

void pages(std::shared_ptr<browser::Session> session, shell::Runtime& runtime,
           std::function<void(Pages)> then) {
  session->send(runtime, "Target.getTargets", json::object(), false,
                [then = std::move(then)](browser::Reply targets) {
                  if (!targets) return then(std::unexpected(targets.error()));
                  then(page_ids(*targets));
                });
}

void popup_then(std::shared_ptr<browser::Session> session, std::shared_ptr<Forwarder> forwarder,
                shell::Runtime& runtime,
                std::function<void(std::expected<void, std::string>)> done) {
  pages(session, runtime, [session, forwarder, &runtime, done](Pages before) {
    if (!before) return done(std::unexpected(before.error()));
    auto ids = std::make_shared<std::vector<std::string>>(std::move(*before));
    // The list of pages was taken first, or the popup couldn't be told from older pages.
    // userGesture makes the call count as a user action, which keeps the popup blocker from
    // stopping it.
    session->send(runtime, "Runtime.evaluate", json{{"expression", kPopup}, {"userGesture", true}},
                  true, [session, forwarder, ids, &runtime, done](browser::Reply opened) {
                    if (!opened) return done(std::unexpected(opened.error()));
                    find_popup(session, forwarder, ids, runtime, 50, done);
                  });
  });
}

void iterate_start(const shell::Args& args, const shell::CallContext&, shell::Runtime& runtime,
                   shell::Answer answer) {
  // The lambda gives SHELL_TRY a place to return an error to. The checks come before take, so a
  // start that fails one leaves the open review alone.
  auto checked = [&]() -> std::expected<void, std::string> {
    SHELL_TRY(site, args.text("site"));
    SHELL_TRY(url, args.text("url"));
    SHELL_TRY(overlay, args.text("overlay"));
    SHELL_TRY(events, args.channel("events"));

    if (auto allowed = web_url(url); !allowed) return std::unexpected(allowed.error());
    SHELL_TRY(profile, profile_dir(site));
    auto found = browser::find();
    if (!found) return std::unexpected(std::string("No Chrome, Edge or Brave on this computer."));
    if (auto made = browser::make_profile_dir(profile); !made) return std::unexpected(made.error());

    // From here on the open review, if any, ends; the fresh browser starts once it has.
    browser::close_then(take(), runtime,
                        [path = found->path, profile, url, overlay, events, &runtime, answer] {
                          open_review(path, profile, url, overlay, events, runtime, answer);
                        });
    // An empty success means the callbacks give the answer, so it isn't given twice.
    return {};
  }();
  if (!checked) answer(std::unexpected(checked.error()));
}

}  // namespace iterate
