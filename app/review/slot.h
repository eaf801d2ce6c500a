// The one open review session of the program, behind its lock: taken by a
// new start and by the stop command, replaced when a start has finished,
// killed at exit.
//
// Uses: the review start and every page command; the app's exit hook calls
// `shutdown` before the terminals close.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "app/review/browser/session.h"

namespace iterate {

namespace session {

struct Slot {
  std::mutex mutex;
  std::shared_ptr<browser::Session> session;
};

// The process-wide slot. Its lock is held only to read, take or replace the
// session (and, in `shutdown`, while the taken one is killed).
extern Slot SESSION;

}  // namespace session

// The open session, or "The site isn't open in the Tarnwick browser."
std::expected<std::shared_ptr<browser::Session>, std::string> current();

// Takes the session out, leaving the slot empty.
std::shared_ptr<browser::Session> take();

// Puts `next` in and answers what the slot held before.
std::shared_ptr<browser::Session> put(std::shared_ptr<browser::Session> next);

// Takes the session out and kills its browser. For the app's exit.
void shutdown();

}  // namespace iterate
