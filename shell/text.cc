/*
 * Trims and compares ASCII text, converts Base64 both ways and reads whole files, mostly through
 * GLib. Its ASCII functions ignore the locale, so bytes of UTF-8 text pass unchanged. Decoding
 * runs the strict size check first, because GLib's decoder skips foreign characters instead of
 * failing.
 */
#include "shell/text.h"

#include <glib.h>

namespace shell {

std::string_view trim(std::string_view text) {
  constexpr std::string_view ws = " \t\n\v\f\r";
  size_t begin = text.find_first_not_of(ws);
  if (begin == std::string_view::npos) return {};
  size_t end = text.find_last_not_of(ws);
  return text.substr(begin, end - begin + 1);
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

bool iequals(std::string_view a, std::string_view b) {
  // The sizes are compared first, so the bounded comparison cannot run past the shorter view.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

std::string base64_encode(std::string_view bytes) {
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size());
  std::string out(encoded);
  g_free(encoded);
  return out;
}

std::expected<size_t, std::string> base64_decoded_size(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected("its length is not a multiple of 4");
  // For "Zg==" two pads are counted, so the size is 4 / 4 * 3 - 2 = 1.
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (c == '=') {
      // Padding may fill only the last two places; after it, any other character lands in the
      // alphabet error below.
      if (i + 2 < text.size()) return std::unexpected("'=' before the end");
      ++pad;
    } else if (pad || !(g_ascii_isalnum(c) || c == '+' || c == '/')) {
      return std::unexpected("it holds a character outside the Base64 alphabet");
    }
  }
  return text.size() / 4 * 3 - pad;
}

std::expected<std::string, std::string> base64_decode(std::string_view text) {
  auto size = base64_decoded_size(text);
  if (!size) return std::unexpected(size.error());
  // The room the step decoder asks for, a little more than the final size.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  gint state = 0;
  guint save = 0;
  size_t n = g_base64_decode_step(text.data(), text.size(), reinterpret_cast<guchar*>(out.data()),
                                  &state, &save);
  out.resize(n);
  return out;
}

std::optional<std::string> read_file(const std::string& path) {
  gchar* data = nullptr;
  gsize size = 0;
  // On failure GLib allocates nothing, so there is nothing to free.
  if (!g_file_get_contents(path.c_str(), &data, &size, nullptr)) return std::nullopt;
  std::string out(data, size);
  g_free(data);
  return out;
}

}  // namespace shell
