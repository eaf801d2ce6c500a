// Opening a site for review: `iterate_start` ends any open review, starts a
// fresh browser on the site's profile, opens the review window with the
// page binding and the overlay in their own world, and streams the page's
// events to the `events` channel.
//
// Uses: the review store of the web UI; `pages` also serves the tests.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/review/browser/session.h"
#include "app/review/forward.h"
#include "shell/command.h"
#include "shell/runtime.h"

namespace iterate {

// The binding the overlay calls, and the world it runs in.
inline constexpr const char* kBinding = "__tarnwickStudio";
inline constexpr const char* kWorld = "tarnwick-studio-notes";

// The ids of the browser's page targets, in the browser's order, then `then`.
using Pages = std::expected<std::vector<std::string>, std::string>;
void pages(std::shared_ptr<browser::Session> session, shell::Runtime& runtime,
           std::function<void(Pages)> then);

// Opens the review window from the first tab, attaches the session to it
// (and `forwarder` to its events), and closes every other tab; then `done`.
// The wait for the window is on the runtime's timers.
void popup_then(std::shared_ptr<browser::Session> session, std::shared_ptr<Forwarder> forwarder,
                shell::Runtime& runtime,
                std::function<void(std::expected<void, std::string>)> done);

// `iterate_start` {site, url, overlay, events} -> null. An async command: the
// waits for the old browser's end and for the review window hold no worker.
void iterate_start(const shell::Args& args, const shell::CallContext& context,
                   shell::Runtime& runtime, shell::Answer answer);

}  // namespace iterate
