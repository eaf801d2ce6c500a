// A page call as the bridge receives it: the text the page interface posts,
// `{"secret":"<this run's secret>","name":…,"args":{…}}`, read under fixed
// bounds before anything else happens for it.
//
// The order is the point: the size and the secret come first, on the raw
// text (the page interface always writes the secret as the first key, so a
// message without it, from a frame or anything else that lacks the secret,
// is refused before a byte is parsed); then the nesting depth is counted
// without recursing; only then is the text parsed, whole (a NUL byte is a
// character of the text like any other, so a message followed by a NUL and
// more is malformed, never answered).
//
// Uses: the bridge (shell/bridge.cc) reads every call through `read_call`; the
// page interface (shell/page_interface.cc) writes the prefix it checks.
#pragma once

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "shell/command.h"

namespace shell {

// A call larger than this is refused unread.
inline constexpr size_t kMaxCallBytes = 64u << 20;
// How deeply a call's arguments may nest: the argument object is level 1,
// an array or object in it level 2, and so on.
inline constexpr int kMaxArgsDepth = 32;

struct CallText {
  std::string name;
  json args;  // an object
};

// What a call's text begins with: the opening of its object and the secret.
std::string call_prefix(std::string_view secret);

// The deepest nesting of arrays and objects in a JSON text, counted without
// parsing it (brackets inside strings do not count); stops counting once
// past `limit` and answers limit + 1.
int nesting_depth(std::string_view text, int limit);

// Reads one call: "The call is too large.", "The call was refused." (no
// secret, or the wrong one), the depth refusal, or a malformed-call error.
std::expected<CallText, std::string> read_call(std::string_view text, std::string_view secret);

}  // namespace shell
