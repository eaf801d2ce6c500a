// A GInputStream whose bytes come piece by piece from a source on another
// thread: how the own-page scheme hands a response body to the web view
// without copying it into the page as Base64 text.
//
// The stream asks its source for the next piece while the reader still has
// bytes to take (at most `kReadAhead` bytes wait in it), so the source and
// the reader work at once. An error of the source reaches the reader as a
// read error, never as an early end. Closing the stream, or dropping it with
// the source not yet at its end, tells the source to stop (`Source::stop`):
// the web view does so when the page cancels the read or goes away.
//
// Uses: the own-page scheme (own_scheme.cc) answers a body's address with
// one of these over the HTTP facility's body reads.
#pragma once

#include <gio/gio.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace shell {

// The next piece: bytes, std::nullopt at the end, or the error that ended it.
using StreamPiece = std::expected<std::optional<std::string>, std::string>;

struct StreamSource {
  // Asks for the next piece; `done` is called once, from any thread, and
  // never before `pull` has returned.
  std::function<void(std::function<void(StreamPiece)> done)> pull;
  // The reader is gone before the end: nothing more will be pulled.
  std::function<void()> stop;
};

inline constexpr size_t kReadAhead = 1u << 20;

// A new stream (full reference) over `source`, whose first piece `first`
// the caller has already pulled.
GInputStream* body_stream_new(StreamSource source, StreamPiece first);

}  // namespace shell
