/*
 * Turns the page's event calls into calls on the shell, after decoding their arguments. Listeners
 * are added and removed under the caller's `view_id`, so `unlisten` needs the same view, event and
 * id as the `listen` that returned it.
 */
#include "shell/facilities/events.h"

#include "shell/app.h"

namespace shell::events {

Result listen(Shell& shell, const Args& args, const FacilityCall& call) {
  SHELL_TRY(event, args.text("event"));
  SHELL_TRY(handler, args.channel("handler"));
  SHELL_TRY(id, shell.add_listener(call.caller.view_id, event, handler));
  return json(id);
}

Result unlisten(Shell& shell, const Args& args, const FacilityCall& call) {
  SHELL_TRY(event, args.text("event"));
  SHELL_TRY(id, args.u32("id"));
  shell.remove_listener(call.caller.view_id, event, id);
  return json(nullptr);
}

namespace {
// An event without a payload is sent with null; the key is read only once it is known to exist.
json payload_of(const Args& args) {
  return args.raw().contains("payload") ? args.raw()["payload"] : json(nullptr);
}
}  // namespace

Result emit(Shell& shell, const Args& args, const FacilityCall&) {
  SHELL_TRY(event, args.text("event"));
  shell.emit(event, payload_of(args));
  return json(nullptr);
}

Result emit_to(Shell& shell, const Args& args, const FacilityCall&) {
  SHELL_TRY(target, args.text("target"));
  SHELL_TRY(event, args.text("event"));
  shell.emit_to(target, event, payload_of(args));
  return json(nullptr);
}

}  // namespace shell::events
