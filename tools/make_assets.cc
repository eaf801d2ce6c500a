// Build-time generator of the embedded asset table.
//
// make-assets WEB_BUILD_DIR ICON_32_PNG OUT_DIR
//
// Walks the web build, stores every file Brotli-compressed (identical files
// share one copy), hashes every script with SHA-256 for the sorted script
// hash list, decodes the 32 x 32 window icon to RGBA, and writes:
//   OUT_DIR/assets.bin  the compressed files and the icon pixels, back to back
//   OUT_DIR/assets.S    the blob, pulled into the program with .incbin
//   OUT_DIR/assets.cc   the table of keys, offsets and sizes, and the hashes
#include <brotli/encode.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "shell/text.h"

namespace fs = std::filesystem;

namespace {

std::string brotli(const std::string& data) {
  size_t out_size = BrotliEncoderMaxCompressedSize(data.size());
  if (out_size == 0) out_size = data.size() + 1024;
  std::string out(out_size, '\0');
  int quality = data.size() > (2u << 20) ? 9 : BROTLI_MAX_QUALITY;
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                             reinterpret_cast<const uint8_t*>(data.data()), &out_size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    throw std::runtime_error("brotli compression failed");
  }
  out.resize(out_size);
  return out;
}

std::string script_hash(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return "'sha256-" +
         shell::base64_encode(
             std::string_view(reinterpret_cast<const char*>(digest), sizeof digest)) +
         "'";
}

// A C++ string literal for any bytes.
std::string literal(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f && c != '?') {
      out += static_cast<char>(c);
    } else {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    }
  }
  return out + "\"";
}

std::string icon_rgba(const fs::path& png) {
  GError* error = nullptr;
  GdkPixbuf* pix = gdk_pixbuf_new_from_file(png.c_str(), &error);
  if (!pix) {
    std::string msg = error ? error->message : "unknown error";
    g_clear_error(&error);
    throw std::runtime_error("cannot read the window icon: " + msg);
  }
  int w = gdk_pixbuf_get_width(pix), h = gdk_pixbuf_get_height(pix);
  if (w != 32 || h != 32 || !gdk_pixbuf_get_has_alpha(pix) || gdk_pixbuf_get_n_channels(pix) != 4 ||
      gdk_pixbuf_get_bits_per_sample(pix) != 8) {
    g_object_unref(pix);
    throw std::runtime_error("the window icon must be a 32 x 32 RGBA PNG");
  }
  const guchar* pixels = gdk_pixbuf_read_pixels(pix);
  int stride = gdk_pixbuf_get_rowstride(pix);
  std::string out;
  for (int y = 0; y < h; ++y) out.append(reinterpret_cast<const char*>(pixels + y * stride), w * 4);
  g_object_unref(pix);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: make-assets WEB_BUILD_DIR ICON_32_PNG OUT_DIR\n";
    return 2;
  }
  try {
    fs::path root = fs::absolute(argv[1]);
    fs::path out_dir = fs::absolute(argv[3]);
    if (!fs::is_directory(root)) throw std::runtime_error("no web build at " + root.string());
    if (!fs::exists(root / "index.html"))
      throw std::runtime_error("the web build has no index.html: " + root.string());

    std::vector<std::pair<std::string, fs::path>> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (!e.is_regular_file()) continue;
      files.emplace_back("/" + fs::relative(e.path(), root).generic_string(), e.path());
    }
    std::sort(files.begin(), files.end());

    std::string blob;
    std::map<std::string, std::pair<size_t, size_t>> stored;  // content -> offset, size
    std::ostringstream entries;
    std::vector<std::string> hashes;
    for (const auto& [key, path] : files) {
      auto read = shell::read_file(path.string());
      if (!read) throw std::runtime_error("cannot read " + path.string());
      const std::string& data = *read;
      auto it = stored.find(data);
      if (it == stored.end()) {
        std::string z = brotli(data);
        it = stored.emplace(data, std::make_pair(blob.size(), z.size())).first;
        blob += z;
      }
      entries << "    {" << literal(key) << ", " << it->second.first << "u, " << it->second.second
              << "u, " << data.size() << "u},\n";
      if (key.ends_with(".js")) hashes.push_back(script_hash(data));
    }
    std::sort(hashes.begin(), hashes.end());

    size_t icon_offset = blob.size();
    blob += icon_rgba(argv[2]);

    fs::create_directories(out_dir);
    {
      std::ofstream bin(out_dir / "assets.bin", std::ios::binary);
      bin.write(blob.data(), static_cast<std::streamsize>(blob.size()));
    }
    {
      std::ofstream s(out_dir / "assets.S");
      s << "  .section .rodata\n  .global tarnwick_assets_blob\n  .balign 16\n"
        << "tarnwick_assets_blob:\n  .incbin " << literal((out_dir / "assets.bin").string())
        << "\n  .byte 0\n  .section .note.GNU-stack,\"\",@progbits\n";
    }
    {
      std::ofstream cc(out_dir / "assets.cc");
      cc << "// Generated by make-assets from the web build. Do not edit.\n"
         << "#include \"shell/assets.h\"\n\n"
         << "extern \"C\" const unsigned char tarnwick_assets_blob[];\n\n"
         << "namespace {\nconstexpr shell::AssetEntry kEntries[] = {\n"
         << entries.str() << "};\n"
         << "constexpr std::string_view kScriptHashes[] = {\n";
      for (const auto& h : hashes) cc << "    " << literal(h) << ",\n";
      if (hashes.empty()) cc << "    \"\",\n";
      cc << "};\n}  // namespace\n\n"
         << "const shell::EmbeddedAssets& shell::embedded_assets() {\n"
         << "  static const EmbeddedAssets data{\n"
         << "      kEntries,\n"
         << "      std::span<const std::string_view>(kScriptHashes, " << hashes.size() << "),\n"
         << "      tarnwick_assets_blob,\n"
         << "      std::span<const unsigned char>(tarnwick_assets_blob + " << icon_offset
         << "u, 4096u)};\n"
         << "  return data;\n}\n";
    }
    std::cout << files.size() << " files, " << stored.size() << " stored, " << hashes.size()
              << " scripts, " << blob.size() << " bytes\n";
    return 0;
  } catch (const std::exception& e) {
    std::cerr << "make-assets: " << e.what() << "\n";
    return 1;
  }
}
