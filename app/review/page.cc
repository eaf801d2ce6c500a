#include "app/review/page.h"

#include <array>
#include <cmath>
#include <functional>
#include <memory>

#include "app/review/address.h"
#include "app/review/browser/session.h"
#include "app/review/slot.h"

namespace iterate {

using nlohmann::json;
using namespace std::chrono_literals;

namespace {

constexpr uint32_t kDesktopWidth = 1440;

const json& at(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it != object.end() ? *it : none;
}

double number(const json& value) { return value.is_number() ? value.get<double>() : 0; }

// [innerWidth, innerHeight, outerWidth] of the page.
std::expected<std::array<double, 3>, std::string> page_size(browser::Session& session) {
  auto reply = session.send(
      "Runtime.evaluate",
      json{{"expression", "[innerWidth, innerHeight, outerWidth]"}, {"returnByValue", true}}, true);
  if (!reply) return std::unexpected(reply.error());
  const json& value = at(at(*reply, "result"), "value");
  std::array<double, 3> size{0, 0, 0};
  if (value.is_array())
    for (size_t i = 0; i < 3 && i < value.size(); ++i) size[i] = number(value[i]);
  return size;
}

json window_bounds(browser::Session& session, const json& window_id) {
  auto reply = session.send("Browser.getWindowBounds", json{{"windowId", window_id}}, false);
  if (!reply) return nullptr;
  return at(*reply, "bounds");
}

// Runs `check` up to `times` times, `delay` apart, until it answers true;
// then `done`. The waits are the runtime's timers.
void poll(shell::Runtime& runtime, std::chrono::milliseconds delay, int times,
          std::function<bool()> check, std::function<void()> done) {
  if (times <= 0) return done();
  runtime.after(
      delay, [&runtime, delay, times, check = std::move(check), done = std::move(done)]() mutable {
        if (check()) return done();
        poll(runtime, delay, times - 1, std::move(check), std::move(done));
      });
}

// Resizes the browser window to `target` pixels wide, then `done`; every
// failure ends the attempt quietly (the emulation covers the difference).
void resize_window(std::shared_ptr<browser::Session> session, uint32_t target,
                   shell::Runtime& runtime, std::function<void()> done) {
  auto window = session->send("Browser.getWindowForTarget", json::object(), true);
  if (!window) return done();
  json id = at(*window, "windowId");
  auto set_width = [session, id, target, &runtime, done]() {
    if (!session->send("Browser.setWindowBounds",
                       json{{"windowId", id}, {"bounds", {{"width", target}}}}, false))
      return done();
    runtime.after(150ms, [session, id, target, &runtime, done] {
      json now = window_bounds(*session, id);
      if (now.is_null() || std::abs(number(at(now, "width")) - target) <= 1) return done();
      json again{{"left", at(now, "left")},
                 {"top", at(now, "top")},
                 {"width", target},
                 {"height", at(now, "height")}};
      session->send("Browser.setWindowBounds", json{{"windowId", id}, {"bounds", again}}, false);
      runtime.after(150ms, done);
    });
  };
  if (at(at(*window, "bounds"), "windowState") == "normal") return set_width();
  if (!session->send("Browser.setWindowBounds",
                     json{{"windowId", id}, {"bounds", {{"windowState", "normal"}}}}, false))
    return done();
  poll(
      runtime, 100ms, 20,
      [session, id] { return at(window_bounds(*session, id), "windowState") == "normal"; },
      set_width);
}

std::optional<double> clip_number(const json& value) {
  if (!value.is_number()) return std::nullopt;
  double n = value.get<double>();
  if (!std::isfinite(n)) return std::nullopt;
  return n;
}

}  // namespace

std::expected<std::optional<Clip>, std::string> clip_arg(const shell::Args& args) {
  const json& raw = at(args.raw(), "clip");
  if (raw.is_null()) return std::optional<Clip>{};
  auto refuse = [&] {
    return std::unexpected(
        args.error("clip", "an object with the numbers x, y, width and height, or null"));
  };
  std::array<std::optional<double>, 4> parts;
  if (raw.is_object()) {
    const char* keys[] = {"x", "y", "width", "height"};
    for (size_t i = 0; i < 4; ++i) parts[i] = clip_number(at(raw, keys[i]));
  } else if (raw.is_array() && raw.size() == 4) {
    for (size_t i = 0; i < 4; ++i) parts[i] = clip_number(raw[i]);
  } else {
    return refuse();
  }
  for (const auto& part : parts)
    if (!part) return refuse();
  return std::optional<Clip>{Clip{*parts[0], *parts[1], *parts[2], *parts[3]}};
}

shell::Result iterate_eval(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(expression, args.text("expression"));
  SHELL_TRY(context, args.opt_i64("context"));
  SHELL_TRY(session, current());
  json params{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
  if (context) params["contextId"] = *context;
  SHELL_TRY(reply, session->send("Runtime.evaluate", std::move(params), true));
  const json& details = at(reply, "exceptionDetails");
  if (!details.is_null()) {
    const json& description = at(at(details, "exception"), "description");
    if (description.is_string()) return std::unexpected(description.get<std::string>());
    const json& text = at(details, "text");
    if (text.is_string()) return std::unexpected(text.get<std::string>());
    return std::unexpected(std::string("the page threw"));
  }
  return at(at(reply, "result"), "value");
}

shell::Result iterate_navigate(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(url, args.text("url"));
  SHELL_TRY(session, current());
  if (auto allowed = web_url(url); !allowed) return std::unexpected(allowed.error());
  session->send("Page.bringToFront", json::object(), true);
  SHELL_TRY(reply, session->send("Page.navigate", json{{"url", url}}, true));
  return json(nullptr);
}

shell::Result iterate_screenshot(const shell::Args& args, const shell::CallContext&) {
  SHELL_TRY(clip, clip_arg(args));
  SHELL_TRY(session, current());
  json params{{"format", "png"}};
  if (clip) {
    if (clip->width < 1 || clip->height < 1)
      return std::unexpected(std::string("Nothing to capture there."));
    params["clip"] = {{"x", clip->x},
                      {"y", clip->y},
                      {"width", clip->width},
                      {"height", clip->height},
                      {"scale", 1}};
  }
  SHELL_TRY(reply, session->send("Page.captureScreenshot", std::move(params), true));
  const json& data = at(reply, "data");
  if (!data.is_string()) return std::unexpected(std::string("The browser returned no image."));
  return data;
}

void iterate_viewport(const shell::Args& args, const shell::CallContext&, shell::Runtime& runtime,
                      shell::Answer answer) {
  auto started = [&]() -> std::expected<void, std::string> {
    SHELL_TRY(width, args.u32("width"));
    SHELL_TRY(mobile, args.boolean("mobile"));
    SHELL_TRY(session, current());
    SHELL_TRY(cleared, session->send("Emulation.clearDeviceMetricsOverride", json::object(), true));
    SHELL_TRY(size, page_size(*session));

    uint32_t target = kDesktopWidth;
    if (width != 0) {
      double frame = std::max(0.0, size[2] - size[0]);
      double wanted = std::min(static_cast<double>(width) + frame, 4294967295.0);
      target = static_cast<uint32_t>(wanted);
    }
    resize_window(session, target, runtime, [session, width, mobile, &runtime, answer] {
      if (width == 0) return answer(json(nullptr));
      // Lets the page settle: measured until two measures 100 ms apart agree.
      auto settled =
          std::make_shared<std::expected<std::array<double, 3>, std::string>>(page_size(*session));
      if (!*settled) return answer(std::unexpected(settled->error()));
      poll(
          runtime, 100ms, 10,
          [session, settled] {
            auto again = page_size(*session);
            bool same = again && *again == **settled;
            *settled = std::move(again);
            return same || !*settled;
          },
          [session, settled, width, mobile, answer] {
            if (!*settled) return answer(std::unexpected(settled->error()));
            double inner = (**settled)[0];
            json override_;
            if (inner > 0 && std::abs(inner - width) > 1)
              override_ = {
                  {"width", width}, {"height", 0}, {"deviceScaleFactor", 0}, {"mobile", mobile}};
            else if (mobile)
              override_ = {{"width", 0}, {"height", 0}, {"deviceScaleFactor", 0}, {"mobile", true}};
            if (!override_.is_null()) {
              auto set = session->send("Emulation.setDeviceMetricsOverride", override_, true);
              if (!set) return answer(std::unexpected(set.error()));
            }
            answer(json(nullptr));
          });
    });
    return {};
  }();
  if (!started) answer(std::unexpected(started.error()));
}

shell::Result iterate_front(const shell::Args&, const shell::CallContext&) {
  SHELL_TRY(session, current());
  SHELL_TRY(reply, session->send("Page.bringToFront", json::object(), true));
  return json(nullptr);
}

void iterate_stop(const shell::Args&, const shell::CallContext&, shell::Runtime& runtime,
                  shell::Answer answer) {
  auto session = take();
  if (!session) return answer(json(nullptr));
  browser::close_then(session, runtime, [answer] { answer(json(nullptr)); });
}

}  // namespace iterate
