/*
 * Guards one shared session pointer with a mutex; take and put exchange it in one step, so two
 * overlapping starts can't both receive the same session to close.
 */
#include "app/review/slot.h"

namespace iterate {

namespace session {
Slot SESSION;
}  // namespace session

std::expected<std::shared_ptr<browser::Session>, std::string> current() {
  std::lock_guard lock(session::SESSION.mutex);
  if (!session::SESSION.session)
    return std::unexpected(std::string("The site isn't open in the Tarnwick browser."));
  return session::SESSION.session;
}

std::shared_ptr<browser::Session> take() {
  std::lock_guard lock(session::SESSION.mutex);
  return std::exchange(session::SESSION.session, nullptr);
}

std::shared_ptr<browser::Session> put(std::shared_ptr<browser::Session> next) {
  std::lock_guard lock(session::SESSION.mutex);
  return std::exchange(session::SESSION.session, std::move(next));
}

void shutdown() {
  std::lock_guard lock(session::SESSION.mutex);
  // Exchanging before the kill leaves the slot empty for whoever gets the lock next.
  auto taken = std::exchange(session::SESSION.session, nullptr);
  if (taken) taken->kill();
}

}  // namespace iterate
