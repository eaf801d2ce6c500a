// The shell's facilities as the page calls them: `<facility>.<operation>`
// names (fs.read_text_file, http.fetch_send, window.show, ...), each with
// its handler. The bridge runs the access check first and hands the handler
// the scope entries that the caller's grants carry.
//
// Uses: the bridge (shell/bridge.cc) looks names up in `facility_table()`
// (shell/facilities.cc lists every row); each facility's module implements
// its handlers.
#pragma once

#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command.h"

namespace shell {

class Shell;

// The entries of the scope records that apply to one call, merged: each
// entry is the small map of its facility ({"path": …}, {"url": …},
// {"url"|"path": …, "app": …}), with path variables already replaced.
struct ScopeSet {
  std::vector<json> allow;
  std::vector<json> deny;
};

struct FacilityCall {
  CallContext caller;  // the calling window and web view
  ScopeSet scopes;     // empty for operations without scopes
};

// Answers a facility call: once, from any thread.
using FacilityAnswer = std::function<void(Result)>;

// Runs on the main thread. Quick work answers at once; anything that waits
// (files, the network, D-Bus) goes to the runtime or the main loop and
// answers later.
using FacilityHandler = std::function<void(Shell& shell, const Args& args, const FacilityCall& call,
                                           FacilityAnswer answer)>;

// Handlers written the way commands are, so that their errors unwrap with
// SHELL_TRY: a quick one returns its answer; one that answers later returns
// the error of what it checked before it handed a copy of `answer` on to the
// work (and nothing once it has). `quick` and `later` make table rows of them.
using QuickHandler = Result (*)(Shell& shell, const Args& args, const FacilityCall& call);
using Started = std::expected<void, std::string>;
using LaterHandler = Started (*)(Shell& shell, const Args& args, const FacilityCall& call,
                                 const FacilityAnswer& answer);

inline FacilityHandler quick(QuickHandler handler) {
  return [handler](Shell& shell, const Args& args, const FacilityCall& call,
                   FacilityAnswer answer) { answer(handler(shell, args, call)); };
}

inline FacilityHandler later(LaterHandler handler) {
  return
      [handler](Shell& shell, const Args& args, const FacilityCall& call, FacilityAnswer answer) {
        if (auto started = handler(shell, args, call, answer); !started)
          answer(std::unexpected(std::move(started.error())));
      };
}

// An operation that other systems have and this one does not.
inline Result not_available(Shell&, const Args& args, const FacilityCall&) {
  return std::unexpected(args.command() + " is not available on this system.");
}

struct Facility {
  std::string_view name;  // "<facility>.<operation>"
  FacilityHandler run;
};

std::span<const Facility> facility_table();
const Facility* find_facility(std::string_view name);

}  // namespace shell
