// A blocking https download for the self-update facility, run on the
// blocking pool while the exchange itself runs on the shell's HTTP client
// (shell/http_client.h): https only, every redirect checked again, a 200
// only, the body streamed to a sink in pieces as they arrive; a server that
// says nothing for a minute ends the download.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace update {

struct FetchLimits {
  uint64_t max_bytes = 512ull << 20;
  int max_redirects = 5;
};

// Called once the response has started, with its announced length.
using OnStart = std::function<void(std::optional<uint64_t> length)>;
// Called for every piece of the body; answering false stops the download.
using OnChunk = std::function<bool(const char* data, size_t size)>;

std::expected<void, std::string> fetch(const std::string& url, const OnStart& on_start,
                                       const OnChunk& on_chunk, FetchLimits limits = {});

// The whole body as text.
std::expected<std::string, std::string> fetch_text(const std::string& url, uint64_t max_bytes);

}  // namespace update
