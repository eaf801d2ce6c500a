#include "app/review/start.h"

#include <algorithm>
#include <thread>

#include "app/review/address.h"
#include "app/review/browser/find.h"
#include "app/review/browser/launch.h"
#include "app/review/settings.h"
#include "app/review/slot.h"

namespace iterate {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr const char* kPopup =
    "void window.open('about:blank', '_blank', 'popup,width=1440,height=900')";

std::expected<void, std::string> set_up_page(browser::Session& session, Forwarder& forwarder,
                                             const std::string& url, const std::string& overlay) {
  if (auto opened = popup(session, forwarder); !opened) return opened;
  for (const char* domain : {"Page.enable", "Runtime.enable", "Network.enable"}) {
    auto enabled = session.send(domain, json::object(), true);
    if (!enabled) return std::unexpected(enabled.error());
  }
  auto binding = session.send("Runtime.addBinding",
                              json{{"name", kBinding}, {"executionContextName", kWorld}}, true);
  if (!binding) return std::unexpected(binding.error());
  auto script = session.send("Page.addScriptToEvaluateOnNewDocument",
                             json{{"source", overlay}, {"worldName", kWorld}}, true);
  if (!script) return std::unexpected(script.error());
  session.send("Page.bringToFront", json::object(), true);
  auto navigated = session.send("Page.navigate", json{{"url", url}}, true);
  if (!navigated) return std::unexpected(navigated.error());
  return {};
}

}  // namespace

std::expected<std::vector<std::string>, std::string> pages(browser::Session& session) {
  auto targets = session.send("Target.getTargets", json::object(), false);
  if (!targets) return std::unexpected(targets.error());
  std::vector<std::string> ids;
  if (!targets->is_object()) return ids;
  auto infos = targets->find("targetInfos");
  if (infos == targets->end() || !infos->is_array()) return ids;
  for (const auto& info : *infos) {
    if (!info.is_object() || info.value("type", json()) != "page") continue;
    auto id = info.find("targetId");
    if (id != info.end() && id->is_string()) ids.push_back(id->get<std::string>());
  }
  return ids;
}

std::expected<void, std::string> popup(browser::Session& session, Forwarder& forwarder) {
  auto before = pages(session);
  if (!before) return std::unexpected(before.error());
  auto opened =
      session.send("Runtime.evaluate", json{{"expression", kPopup}, {"userGesture", true}}, true);
  if (!opened) return std::unexpected(opened.error());

  std::string found;
  for (int attempt = 0; attempt < 50 && found.empty(); ++attempt) {
    std::this_thread::sleep_for(100ms);
    auto now = pages(session);
    if (!now) return std::unexpected(now.error());
    for (const auto& id : *now) {
      if (std::find(before->begin(), before->end(), id) == before->end()) {
        found = id;
        break;
      }
    }
  }
  if (found.empty())
    return std::unexpected(std::string("The browser didn't open the review's window."));

  auto attached =
      session.send("Target.attachToTarget", json{{"targetId", found}, {"flatten", true}}, false);
  if (!attached) return std::unexpected(attached.error());
  std::string sid;
  if (attached->is_object() && attached->contains("sessionId") &&
      (*attached)["sessionId"].is_string())
    sid = (*attached)["sessionId"].get<std::string>();
  forwarder.watch_page(sid);
  session.use_page(sid);
  for (const auto& id : *before) session.send("Target.closeTarget", json{{"targetId", id}}, false);
  return {};
}

shell::Result iterate_start(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(site, args.text("site"));
  SHELL_TRY(url, args.text("url"));
  SHELL_TRY(overlay, args.text("overlay"));
  SHELL_TRY(events, args.channel("events"));

  if (auto allowed = web_url(url); !allowed) return std::unexpected(allowed.error());
  SHELL_TRY(profile, profile_dir(site));
  auto found = browser::find();
  if (!found) return std::unexpected(std::string("No Chrome, Edge or Brave on this computer."));
  if (auto made = browser::make_profile_dir(profile); !made) return std::unexpected(made.error());

  // From here on the open review, if any, ends.
  if (auto old = take()) browser::close(old);
  browser::free_profile(profile);

  auto forwarder = std::make_shared<Forwarder>(events);
  auto started =
      browser::start(found->path, profile, [forwarder](const json& event) { (*forwarder)(event); });
  if (!started) return std::unexpected(started.error());
  auto session = *started;

  if (auto ready = set_up_page(*session, *forwarder, url, overlay); !ready) {
    session->kill();
    return std::unexpected(ready.error());
  }

  // A start that overlapped this one may have put its session in meanwhile:
  // close it, so that its browser does not run on unseen.
  if (auto pushed_out = put(session)) browser::close(pushed_out);
  return json(nullptr);
}

}  // namespace iterate
