/*
 * Walks byte strings by the length of the sequence at the current position: the strict check stops
 * at the first 0, while the lossy copy writes a replacement and skips the bad length reported with
 * it.
 */
#include "shell/utf8.h"

namespace shell {

size_t utf8_sequence(std::string_view s, size_t i, size_t* bad) {
  size_t ignored;
  size_t& invalid = bad ? *bad : ignored;
  auto at = [&](size_t k) -> unsigned { return static_cast<unsigned char>(s[k]); };
  unsigned c = at(i);
  invalid = 1;
  if (c < 0x80) return 1;
  size_t need;
  unsigned lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) {
      invalid = k;
      return 0;
    }
    unsigned b = at(i + k);
    // The narrowed bounds hold just for the second byte: E0 80 AF fails at k = 1, since 80 is
    // below A0.
    unsigned l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
    if (b < l || b > h) {
      // Byte k stays outside the bad part because it may start a sequence: F0 9F 98 61 reports 3,
      // and 61 is then read as a letter.
      invalid = k;
      return 0;
    }
  }
  return need + 1;
}

bool valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t n = utf8_sequence(bytes, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad;
    size_t n = utf8_sequence(bytes, i, &bad);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      i += bad;
    } else {
      out.append(bytes.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace shell
