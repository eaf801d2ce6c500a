// Turning what an outside program printed into text for the user: bytes to
// UTF-8, the printable-character filter, cutting by characters, and removing
// the user information of addresses (where tokens and passwords hide).
//
// Uses: the runner's `Run::text`, the git, GitHub and wrangler results, the
// secret scrub of the deploy commands.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "shell/utf8.h"

namespace shell {

// Keeps line feeds and printable characters (at least U+0020, not
// U+007F..U+009F) of the UTF-8 `text`, at most `limit` of them. A terminal's
// colour or cursor sequence (ESC "[" ... final byte) and an OSC sequence
// (ESC "]" ... BEL, or ESC and a backslash) go whole, not only their escape
// byte.
std::string printable(std::string_view text, size_t limit = std::string::npos);

// The first `limit` characters (Unicode scalar values) of the UTF-8 `text`.
std::string cut_chars(std::string_view text, size_t limit);

// `text` with the user information ("user:secret@") of every address of the
// form scheme://user:secret@host removed.
std::string strip_url_credentials(std::string_view text);

}  // namespace shell
