/*
 * Carries out the page commands by sending DevTools requests through the current session and
 * answering from the reply callbacks. A command's body only starts the work: an error there is
 * answered at once, otherwise the last callback of the chain answers. The viewport command has the
 * longest chain: it clears the emulation, measures, resizes the real window, waits for the size to
 * settle and emulates what is left. Callbacks that need the session later hold it by shared
 * pointer, but the runtime only by reference, so the runtime has to outlive them.
 */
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

// Window width, frame included, set when a viewport width of 0 is asked for.
constexpr uint32_t kDesktopWidth = 1440;

const json& at(const json& object, const char* key) {
  static const json none;
  if (!object.is_object()) return none;
  auto it = object.find(key);
  return it != object.end() ? *it : none;
}

double number(const json& value) { return value.is_number() ? value.get<double>() : 0; }

using Size = std::expected<std::array<double, 3>, std::string>;

// [innerWidth, innerHeight, outerWidth] of the page, then `then`.
void page_size(browser::Session& session, shell::Runtime& runtime, std::function<void(Size)> then) {
  session.send(
      runtime, "Runtime.evaluate",
      json{{"expression", "[innerWidth, innerHeight, outerWidth]"}, {"returnByValue", true}}, true,
      [then = std::move(then)](browser::Reply reply) {
        if (!reply) return then(std::unexpected(reply.error()));
        const json& value = at(at(*reply, "result"), "value");
        // Entries that are missing or not numbers stay 0, and the viewport command doesn't compare
        // an inner width of 0 with the wanted one.
        std::array<double, 3> size{0, 0, 0};
        if (value.is_array())
          for (size_t i = 0; i < 3 && i < value.size(); ++i) size[i] = number(value[i]);
        then(size);
      });
}

// The window's bounds (null when they can't be read), then `then`.
void window_bounds(browser::Session& session, shell::Runtime& runtime, const json& window_id,
                   std::function<void(json)> then) {
  session.send(runtime, "Browser.getWindowBounds", json{{"windowId", window_id}}, false,
               [then = std::move(then)](browser::Reply reply) {
                 then(reply ? at(*reply, "bounds") : json(nullptr));
               });
}

// Runs `check` up to `times` times, `delay` apart, until it answers true;
// then `done`. The waits are the runtime's timers.
using Check = std::function<void(std::function<void(bool)>)>;
// The first check comes after one `delay`, and `done` isn't told whether the condition was met: 20
// times at 100 ms means going on after two seconds plus the checks' own time. Each round captures
// by value because the timer fires after this call has returned; only the runtime is held by
// reference.
void poll(shell::Runtime& runtime, std::chrono::milliseconds delay, int times, Check check,
          std::function<void()> done) {
  if (times <= 0) return done();
  runtime.after(delay, [&runtime, delay, times, check, done]() {
    check([&runtime, delay, times, check, done](bool met) {
      if (met) return done();
      poll(runtime, delay, times - 1, check, done);
    });
  });
}

// Resizes the browser window to `target` pixels wide, then `done`; every
// failure ends the attempt quietly (the emulation covers the difference).
void resize_window(std::shared_ptr<browser::Session> session, uint32_t target,
                   shell::Runtime& runtime, std::function<void()> done) {
  // A window that isn't in the normal state is restored first, then given its width, read back and
  // corrected once if needed. `done` isn't told how it went.
  session->send(
      runtime, "Browser.getWindowForTarget", json::object(), true,
      [session, target, &runtime, done](browser::Reply window) {
        if (!window) return done();
        json id = at(*window, "windowId");
        auto set_width = [session, id, target, &runtime, done]() {
          session->send(
              runtime, "Browser.setWindowBounds",
              json{{"windowId", id}, {"bounds", {{"width", target}}}}, false,
              [session, id, target, &runtime, done](browser::Reply set) {
                if (!set) return done();
                runtime.after(150ms, [session, id, target, &runtime, done] {
                  window_bounds(
                      *session, runtime, id, [session, id, target, &runtime, done](json now) {
                        // One pixel of difference is accepted: for a target of 1440, a width of
                        // 1439 ends here and 1438 leads to a second attempt. Bounds that can't be
                        // read end it too.
                        if (now.is_null() || std::abs(number(at(now, "width")) - target) <= 1)
                          return done();
                        // The second attempt sends the position and height just read along with
                        // the width; its outcome isn't checked.
                        json again{{"left", at(now, "left")},
                                   {"top", at(now, "top")},
                                   {"width", target},
                                   {"height", at(now, "height")}};
                        session->send(
                            runtime, "Browser.setWindowBounds",
                            json{{"windowId", id}, {"bounds", again}}, false,
                            [&runtime, done](browser::Reply) { runtime.after(150ms, done); });
                      });
                });
              });
        };
        if (at(at(*window, "bounds"), "windowState") == "normal") return set_width();
        session->send(runtime, "Browser.setWindowBounds",
                      json{{"windowId", id}, {"bounds", {{"windowState", "normal"}}}}, false,
                      [session, id, &runtime, set_width, done](browser::Reply normal) {
                        if (!normal) return done();
                        // After 20 checks without the normal state the width is set anyway.
                        // Unreadable bounds count as not yet normal.
                        poll(
                            runtime, 100ms, 20,
                            [session, id, &runtime](std::function<void(bool)> met) {
                              window_bounds(*session, runtime, id, [met](json bounds) {
                                met(at(bounds, "windowState") == "normal");
                              });
                            },
                            set_width);
                      });
      });
}

// JSON can't express infinity or NaN, so such a value counts as no number here instead of being
// lost when the request is written.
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
  // Both forms fill the same four slots in the order x, y, width, height, so one check below
  // covers them: `[5, 6, 7, 8]` gives a width of 7, and an object without `height` leaves the last
  // slot empty and is refused. Sizes of zero or less pass; the screenshot command turns them down.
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

namespace {

// Runs `body`, which starts the command's requests; its failure (an
// argument, no review) is the answer at once.
void starting(const shell::Answer& answer,
              const std::function<std::expected<void, std::string>()>& body) {
  // On success nothing is answered here, so `body` has to start a request whose callback answers.
  // It runs before this returns, which lets it capture by reference; the reply callbacks inside it
  // have to copy what they need.
  if (auto started = body(); !started) answer(std::unexpected(started.error()));
}

}  // namespace

void iterate_eval(const shell::Args& args, const shell::CallContext&, shell::Runtime& runtime,
                  shell::Answer answer) {
  starting(answer, [&]() -> std::expected<void, std::string> {
    // Arguments are read before the session, so a wrong argument is reported even when no review
    // is open.
    SHELL_TRY(expression, args.text("expression"));
    SHELL_TRY(context, args.opt_i64("context"));
    SHELL_TRY(session, current());
    // With `awaitPromise`, an expression that gives a promise is answered with the settled value.
    json params{{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}};
    if (context) params["contextId"] = *context;
    session->send(runtime, "Runtime.evaluate", std::move(params), true,
                  [answer](browser::Reply reply) {
                    if (!reply) return answer(std::unexpected(reply.error()));
                    // A script that throws still counts as an answered request, so the exception
                    // is looked for in the reply. The most specific text wins: the exception's
                    // description, then the general text, then a fixed sentence.
                    const json& details = at(*reply, "exceptionDetails");
                    if (details.is_null()) return answer(at(at(*reply, "result"), "value"));
                    const json& description = at(at(details, "exception"), "description");
                    if (description.is_string())
                      return answer(std::unexpected(description.get<std::string>()));
                    const json& text = at(details, "text");
                    if (text.is_string()) return answer(std::unexpected(text.get<std::string>()));
                    answer(std::unexpected(std::string("the page threw")));
                  });
    return {};
  });
}

void iterate_navigate(const shell::Args& args, const shell::CallContext&, shell::Runtime& runtime,
                      shell::Answer answer) {
  starting(answer, [&]() -> std::expected<void, std::string> {
    SHELL_TRY(url, args.text("url"));
    SHELL_TRY(session, current());
    if (auto allowed = web_url(url); !allowed) return std::unexpected(allowed.error());
    // The answer comes with the browser's replies; nothing here waits for the page to finish
    // loading.
    browser::send_each(session, runtime,
                       {{"Page.bringToFront", json::object(), true, true},
                        {"Page.navigate", json{{"url", url}}, true}},
                       [answer](browser::Reply reply) {
                         if (!reply) return answer(std::unexpected(reply.error()));
                         answer(json(nullptr));
                       });
    return {};
  });
}

void iterate_screenshot(const shell::Args& args, const shell::CallContext&, shell::Runtime& runtime,
                        shell::Answer answer) {
  starting(answer, [&]() -> std::expected<void, std::string> {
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
    session->send(runtime, "Page.captureScreenshot", std::move(params), true,
                  [answer](browser::Reply reply) {
                    if (!reply) return answer(std::unexpected(reply.error()));
                    // The non-const access gives null for a missing key and lets the image's
                    // base64 text, which can be large, be moved into the answer instead of copied.
                    json& data = (*reply)["data"];
                    if (!data.is_string())
                      return answer(std::unexpected(std::string("The browser returned no image.")));
                    answer(std::move(data));
                  });
    return {};
  });
}

void iterate_viewport(const shell::Args& args, const shell::CallContext&, shell::Runtime& runtime,
                      shell::Answer answer) {
  starting(answer, [&]() -> std::expected<void, std::string> {
    SHELL_TRY(width, args.u32("width"));
    SHELL_TRY(mobile, args.boolean("mobile"));
    SHELL_TRY(session, current());
    // Once the window has its width: the emulation, when the page's width
    // still differs or a phone is asked for.
    auto emulate = [session, width, mobile, &runtime, answer](const std::array<double, 3>& size) {
      // Example: asked for 390, a window that stops at an inner width of 500 differs by 110, so
      // 390 is emulated. At 390 or 391 only a phone needs an override, and its zeros leave the
      // real size as it is. `inner` is a double, so subtracting the unsigned width can't wrap
      // around.
      double inner = size[0];
      json override_;
      if (inner > 0 && std::abs(inner - width) > 1)
        override_ = {{"width", width}, {"height", 0}, {"deviceScaleFactor", 0}, {"mobile", mobile}};
      else if (mobile)
        override_ = {{"width", 0}, {"height", 0}, {"deviceScaleFactor", 0}, {"mobile", true}};
      if (override_.is_null()) return answer(json(nullptr));
      session->send(runtime, "Emulation.setDeviceMetricsOverride", override_, true,
                    [answer](browser::Reply set) {
                      if (!set) return answer(std::unexpected(set.error()));
                      answer(json(nullptr));
                    });
    };
    // Lets the page settle: measured until two measures 100 ms apart agree.
    auto settle = [session, &runtime, answer, emulate] {
      page_size(*session, runtime, [session, &runtime, answer, emulate](Size first) {
        if (!first) return answer(std::unexpected(first.error()));
        // Shared by the rounds below: each compares with the previous measure and then stores its
        // own.
        auto settled = std::make_shared<Size>(std::move(first));
        poll(
            runtime, 100ms, 10,
            [session, &runtime, settled](std::function<void(bool)> met) {
              page_size(*session, runtime, [settled, met](Size again) {
                bool same = again && *again == **settled;
                *settled = std::move(again);
                // A failed measure ends the polling as well, so that its error is answered; after
                // ten rounds without agreement the last measure is used.
                met(same || !*settled);
              });
            },
            [settled, answer, emulate] {
              if (!*settled) return answer(std::unexpected(settled->error()));
              emulate(**settled);
            });
      });
    };
    // The old emulation has to go first: while it is active, `innerWidth` reports the emulated
    // width, and the frame computed from it would be wrong.
    session->send(
        runtime, "Emulation.clearDeviceMetricsOverride", json::object(), true,
        [session, width, &runtime, answer, settle](browser::Reply cleared) {
          if (!cleared) return answer(std::unexpected(cleared.error()));
          page_size(*session, runtime, [session, width, &runtime, answer, settle](Size size) {
            if (!size) return answer(std::unexpected(size.error()));
            uint32_t target = kDesktopWidth;
            if (width != 0) {
              // The window needs the page's width plus its frame: 1456 outside and 1440 inside
              // make a frame of 16, so 390 asks for a window of 406. The limits keep the value
              // within what the cast to `uint32_t` can hold.
              double frame = std::max(0.0, (*size)[2] - (*size)[0]);
              double wanted = std::min(static_cast<double>(width) + frame, 4294967295.0);
              target = static_cast<uint32_t>(wanted);
            }
            resize_window(session, target, runtime, [width, answer, settle] {
              // Width 0 means the plain desktop window: no emulation follows, whatever `mobile`
              // says.
              if (width == 0) return answer(json(nullptr));
              settle();
            });
          });
        });
    return {};
  });
}

void iterate_front(const shell::Args&, const shell::CallContext&, shell::Runtime& runtime,
                   shell::Answer answer) {
  starting(answer, [&]() -> std::expected<void, std::string> {
    SHELL_TRY(session, current());
    session->send(runtime, "Page.bringToFront", json::object(), true,
                  [answer](browser::Reply reply) {
                    if (!reply) return answer(std::unexpected(reply.error()));
                    answer(json(nullptr));
                  });
    return {};
  });
}

void iterate_stop(const shell::Args&, const shell::CallContext&, shell::Runtime& runtime,
                  shell::Answer answer) {
  // Unlike the other commands, stopping without a review is no error. With one, the answer waits
  // for the closing to call back.
  auto session = take();
  if (!session) return answer(json(nullptr));
  browser::close_then(session, runtime, [answer] { answer(json(nullptr)); });
}

}  // namespace iterate
