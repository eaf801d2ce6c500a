// The web UI carried inside the program: a table of Brotli-compressed files
// made from the web build when the program is built, and the page lookup that
// answers every own-page address from it.
//
// Uses: the custom URI scheme of the own pages serves from `AssetTable`; the
// application context owns one; the generator in tools/ writes the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace shell {

// One file of the web build: its key ("/" + path) and where its compressed
// bytes lie in the embedded blob. Identical files share one stored copy.
struct AssetEntry {
  std::string_view key;
  size_t offset;
  size_t size;           // compressed
  size_t original_size;  // decompressed
};

// What the generator emits: static data in the program image.
struct EmbeddedAssets {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;  // sorted, "'sha256-…'"
  const unsigned char* blob;
  std::span<const unsigned char> window_icon_rgba;  // 32 x 32 RGBA
};

// The embedded data of the program (generated).
const EmbeddedAssets& embedded_assets();

class AssetTable {
 public:
  explicit AssetTable(const EmbeddedAssets& data);

  // Exact key, constant time; nullptr when absent.
  const AssetEntry* find(std::string_view key) const;

  // The decompressed bytes of one entry.
  std::expected<std::string, std::string> read(const AssetEntry& entry) const;

  // The page lookup: the entry that answers a request path (decoded, with
  // its fallbacks), or nullptr when nothing does.
  const AssetEntry* lookup(std::string_view request_path) const;

  std::span<const std::string_view> script_hashes() const { return data_.script_hashes; }
  std::span<const unsigned char> window_icon_rgba() const { return data_.window_icon_rgba; }
  std::span<const AssetEntry> entries() const { return data_.entries; }

 private:
  const EmbeddedAssets& data_;
  std::unordered_map<std::string_view, const AssetEntry*> index_;
};

// Percent-decodes a path; invalid UTF-8 becomes U+FFFD.
std::string percent_decode_path(std::string_view path);

// The MIME type served for a key, by its extension.
std::string_view mime_type(std::string_view key);

}  // namespace shell
