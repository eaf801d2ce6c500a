/*
 * Finds the web UI files held in the program image and unpacks them. A request path goes through
 * `lookup`, which decodes it and tries several keys with `find`; the entry it returns can then be
 * unpacked by `read`. The table copies no asset data: it keeps a reference, entry pointers and key
 * views, so the `EmbeddedAssets` it was built from must outlive it.
 */
#include "shell/assets.h"

#include <brotli/decode.h>

#include "shell/utf8.h"

#include <array>
#include <utility>

namespace shell {

AssetTable::AssetTable(const EmbeddedAssets& data) : data_(data) {
  index_.reserve(data.entries.size());
  // `emplace` keeps the first entry if a key occurs twice.
  for (const AssetEntry& e : data.entries) index_.emplace(e.key, &e);
}

const AssetEntry* AssetTable::find(std::string_view key) const {
  auto it = index_.find(key);
  return it == index_.end() ? nullptr : it->second;
}

std::expected<std::string, std::string> AssetTable::read(const AssetEntry& entry) const {
  // The expected size is also the decoder's capacity: longer output fails, and shorter output is
  // caught by comparing `out_size`.
  std::string out(entry.original_size, '\0');
  size_t out_size = out.size();
  BrotliDecoderResult r = BrotliDecoderDecompress(entry.size, data_.blob + entry.offset, &out_size,
                                                  reinterpret_cast<uint8_t*>(out.data()));
  if (r != BROTLI_DECODER_RESULT_SUCCESS || out_size != entry.original_size)
    return std::unexpected("The embedded file " + std::string(entry.key) + " is damaged.");
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string percent_decode_path(std::string_view path) {
  std::string bytes;
  bytes.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    // A cut or non-hex escape is copied as it stands. `%20` gives 2 * 16 + 0 = 32, a space;
    // skipping its digits keeps decoded text from being decoded again.
    if (path[i] == '%' && i + 2 < path.size()) {
      int hi = hex_value(path[i + 1]), lo = hex_value(path[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(path[i]);
  }
  return lossy_utf8(bytes);
}

const AssetEntry* AssetTable::lookup(std::string_view request_path) const {
  std::string_view raw = request_path;
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = percent_decode_path(raw);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);
  // The order runs from exact to general: `/docs/` tries `/docs`, `/docs.html`,
  // `/docs/index.html`, then the start page. Only a table without `/index.html` can answer
  // nullptr.
  for (const std::string& key :
       {"/" + path, "/" + path + ".html", "/" + path + "/index.html", std::string("/index.html")}) {
    if (const AssetEntry* e = find(key)) return e;
  }
  return nullptr;
}

std::string_view mime_type(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 18> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".svg", "image/svg+xml"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain"},
  }};
  // The comparison is case-sensitive, so `/A.PNG` gets the octet-stream default.
  for (const auto& [ext, type] : kTypes) {
    if (key.size() >= ext.size() && key.substr(key.size() - ext.size()) == ext) return type;
  }
  if (key.ends_with(".wasm")) return "application/wasm";
  return "application/octet-stream";
}

}  // namespace shell
