/*
 * Tests the asset table in two ways: over small tables compressed on the spot, and over the web
 * build embedded in the program. The first group builds a `Fixture`, hands its `data` to an
 * `AssetTable` and checks page lookup, decoding and damaged input. The second group compares the
 * embedded entries, script hashes and icon with the build folder or with fixed expectations. A
 * `Fixture` must stay in place while its table is used, because the table points into its members.
 */
#include "shell/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

namespace shell {
namespace {

// A small table made the way the generator makes it.
struct Fixture {
  std::string blob;
  std::vector<std::string> keys;
  std::vector<AssetEntry> entries;
  EmbeddedAssets data;

  explicit Fixture(std::vector<std::pair<std::string, std::string>> files) {
    keys.reserve(files.size());
    for (auto& [key, content] : files) {
      // `size` goes in as the capacity of `z` and comes out as the compressed length, which is why
      // only `size` bytes of `z` are appended below.
      size_t size = BrotliEncoderMaxCompressedSize(content.size()) + 16;
      std::string z(size, '\0');
      BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                            reinterpret_cast<const uint8_t*>(content.data()), &size,
                            reinterpret_cast<uint8_t*>(z.data()));
      keys.push_back(key);
      // The blob's length before the append is this entry's offset: 0 for the first file, the
      // first file's compressed size for the second. The key stays empty until all the strings are
      // in place.
      entries.push_back({{}, blob.size(), size, content.size()});
      blob.append(z, 0, size);
    }
    // The keys are views into `keys`, so they are set once that vector has stopped growing; a
    // reallocation would leave them dangling.
    for (size_t i = 0; i < entries.size(); ++i) entries[i].key = keys[i];
    // Taken last for the same reason: appending to `blob` may move its bytes, and `data` holds a
    // bare pointer to them.
    data = {entries, {}, reinterpret_cast<const unsigned char*>(blob.data()), {}};
  }
};

TEST(PageLookup, AnswersEveryAddressFromTheTable) {
  Fixture f({{"/index.html", "start"},
             {"/app.html", "app"},
             {"/login.html", "login"},
             {"/docs/index.html", "docs"},
             {"/a b.txt", "blank"},
             {"/_app/immutable/entry/start.js", "js"}});
  AssetTable table(f.data);
  struct Case {
    const char* path;
    const char* key;
  };
  // The cases cover the start page, added extensions, a trailing slash, folder indexes, escapes
  // and unknown paths. `/../../etc/passwd` is just a key that matches nothing, so it ends at the
  // start page.
  for (const Case& c : std::initializer_list<Case>{
           {"/", "/index.html"},
           {"", "/index.html"},
           {"/index.html", "/index.html"},
           {"/app", "/app.html"},
           {"/app/", "/app.html"},
           {"/login", "/login.html"},
           {"/docs", "/docs/index.html"},
           {"/app/site/123/sync", "/index.html"},
           {"/no-such-page", "/index.html"},
           {"/a%20b.txt", "/a b.txt"},
           {"/%ff%fe", "/index.html"},
           {"/%zz", "/index.html"},
           {"/_app/immutable/entry/start.js", "/_app/immutable/entry/start.js"},
           {"/../../etc/passwd", "/index.html"},
       }) {
    const AssetEntry* e = table.lookup(c.path);
    ASSERT_NE(e, nullptr) << c.path;
    EXPECT_EQ(e->key, c.key) << c.path;
  }
  auto bytes = table.read(*table.lookup("/app"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, "app");
}

TEST(PageLookup, NoFallbackWithoutAStartPage) {
  // With no `/index.html` in the table the last fallback misses too.
  Fixture f({{"/app.html", "app"}, {"/other.html", "x"}});
  AssetTable table(f.data);
  EXPECT_EQ(table.lookup("/missing"), nullptr);
}

TEST(PageLookup, PercentDecodingReplacesInvalidUtf8) {
  EXPECT_EQ(percent_decode_path("/a%20b"), "/a b");
  EXPECT_EQ(percent_decode_path("/%C3%A9t%C3%A9"), "/\xC3\xA9t\xC3\xA9");
  EXPECT_EQ(percent_decode_path("/%ff"), "/\xEF\xBF\xBD");
  // A lead byte without its continuation gives one U+FFFD, while the three bytes of an encoded
  // surrogate give one each.
  EXPECT_EQ(percent_decode_path("/%C3"), "/\xEF\xBF\xBD");
  EXPECT_EQ(percent_decode_path("/%ED%A0%80"),
            "/\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");  // surrogate
  EXPECT_EQ(percent_decode_path("/100%"), "/100%");
}

TEST(PageLookup, DamagedEntryIsAnErrorNotACrash) {
  Fixture f({{"/index.html", "start page"}, {"/x.js", "x"}});
  // `data.entries` is a span over this vector, so the change reaches the table. Three bytes cut
  // the compressed stream short, and the decoder must report that.
  f.entries[0].size = 3;
  AssetTable table(f.data);
  auto r = table.read(*table.find("/index.html"));
  EXPECT_FALSE(r);
}

TEST(MimeTypes, ByExtension) {
  EXPECT_EQ(mime_type("/index.html"), "text/html");
  EXPECT_EQ(mime_type("/_app/x.js"), "text/javascript");
  EXPECT_EQ(mime_type("/a.css"), "text/css");
  EXPECT_EQ(mime_type("/f.woff2"), "font/woff2");
  EXPECT_EQ(mime_type("/favicon.png"), "image/png");
  EXPECT_EQ(mime_type("/icons/icon.ico"), "image/x-icon");
  EXPECT_EQ(mime_type("/_app/version.json"), "application/json");
  EXPECT_EQ(mime_type("/blob"), "application/octet-stream");
}

// The real embedded web build against the files it was made from.
std::string independent_hash(const std::filesystem::path& file) {
  // The hash comes from the openssl command, so it does not share code with the generator. `-A`
  // keeps the Base64 on one line, with no break to strip.
  std::string cmd = "openssl dgst -sha256 -binary '" + file.string() + "' | openssl base64 -A";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 256> buf;
  while (size_t n = fread(buf.data(), 1, buf.size(), p)) out.append(buf.data(), n);
  pclose(p);
  return "'sha256-" + out + "'";
}

TEST(EmbeddedWebBuild, MatchesTheBuildFolder) {
  namespace fs = std::filesystem;
  AssetTable table(embedded_assets());
  fs::path root = TARNWICK_WEB_BUILD;
  std::vector<std::string> expected_hashes;
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++files;
    // `generic_string` joins with forward slashes, as the keys do.
    std::string key = "/" + fs::relative(e.path(), root).generic_string();
    const AssetEntry* entry = table.find(key);
    ASSERT_NE(entry, nullptr) << key;
    std::ifstream in(e.path(), std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(in)), {});
    // `value_or` turns a failed read into an ordinary mismatch that names the key, instead of
    // reading an absent value.
    EXPECT_EQ(table.read(*entry).value_or("<damaged>"), content) << key;
    if (key.ends_with(".js")) expected_hashes.push_back(independent_hash(e.path()));
  }
  // Every file was found above; equal counts also rule out entries with no file behind them.
  EXPECT_EQ(table.entries().size(), files);
  // The embedded hashes are sorted, while the directory walk has no fixed order. Nothing is
  // deduplicated, so the table must hold one hash per `.js` file.
  std::sort(expected_hashes.begin(), expected_hashes.end());
  std::vector<std::string> got(table.script_hashes().begin(), table.script_hashes().end());
  EXPECT_EQ(got, expected_hashes);
  // A SHA-256 digest is 32 bytes, or 44 Base64 characters; with `sha256-` (7) and two quotes that
  // makes 53.
  for (const auto& h : got) EXPECT_EQ(h.size(), 53u);
}

TEST(EmbeddedWebBuild, IdenticalFilesShareOneCopy) {
  AssetTable table(embedded_assets());
  const AssetEntry* favicon = table.find("/favicon.png");
  const AssetEntry* icon = table.find("/icons/icon.png");
  if (!favicon || !icon) GTEST_SKIP() << "this web build has no icons";
  // Equal offsets mean that both keys read the same stored bytes.
  EXPECT_EQ(favicon->offset, icon->offset);
}

TEST(EmbeddedWebBuild, WindowIconHasTransparentCorners) {
  auto rgba = embedded_assets().window_icon_rgba;
  ASSERT_EQ(rgba.size(), 32u * 32u * 4u);
  // Four bytes per pixel, row by row, alpha last: (31, 31) is (31 * 32 + 31) * 4 + 3 = 4095, the
  // last byte of the 4096 asserted above.
  auto alpha = [&](int x, int y) { return rgba[(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha(0, 0), 0);
  EXPECT_EQ(alpha(31, 0), 0);
  EXPECT_EQ(alpha(0, 31), 0);
  EXPECT_EQ(alpha(31, 31), 0);
  EXPECT_EQ(alpha(16, 16), 255);
}

}  // namespace
}  // namespace shell
