/*
 * Turns raw program output into text fit to show: it repairs or checks UTF-8, drops control
 * characters, shortens by characters and removes user details from URLs. Apart from the URL step,
 * the functions walk the text one sequence at a time with a shared length check, where 0 means
 * malformed, and always advance at least one byte so that bad input can't stall them.
 */
#include "src/git/output.h"

#include <cstdint>

namespace git {

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
size_t sequence_length(std::string_view s) {
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  // Bounds for the second byte. E0 and F0 raise the lower one to refuse overlong forms, ED lowers
  // the upper one to refuse surrogates, and F4 does so to stop at U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (s.size() < 2 || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if (i >= s.size() || b(i) < 0x80 || b(i) > 0xBF) return 0;
  return n;
}

// Bytes of the invalid prefix to replace by one U+FFFD: the maximal prefix
// of a valid sequence, at least one byte.
size_t invalid_length(std::string_view s) {
  // Needs non-empty input that sequence_length refused. E2 82 41 gives 2, so one mark replaces
  // both bytes and the "A" survives; E0 80 gives 1, so each byte gets its own mark.
  auto b = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  uint8_t c = b(0);
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) { n = 3; if (c == 0xE0) lo = 0xA0; if (c == 0xED) hi = 0x9F; }
  else if (c >= 0xF0 && c <= 0xF4) { n = 4; if (c == 0xF0) lo = 0x90; if (c == 0xF4) hi = 0x8F; }
  else return 1;
  size_t i = 1;
  if (i < s.size() && b(i) >= lo && b(i) <= hi) {
    ++i;
    while (i < n && i < s.size() && b(i) >= 0x80 && b(i) <= 0xBF) ++i;
  }
  return i;
}

// Decodes the scalar value of a well-formed sequence of length `n`.
uint32_t decode(std::string_view s, size_t n) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
  switch (n) {
    case 1: return b(0);
    case 2: return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3: return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

// Newline is the one control character kept; tabs and carriage returns go.
bool is_printable(uint32_t c) { return c == 0x0A || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)); }

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  while (!bytes.empty()) {
    size_t n = sequence_length(bytes);
    if (n) {
      out.append(bytes.substr(0, n));
    } else {
      n = invalid_length(bytes);
      out.append("\xEF\xBF\xBD");
    }
    bytes.remove_prefix(n);
  }
  return out;
}

bool valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    size_t n = sequence_length(bytes);
    if (!n) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

std::string printable(std::string_view text, size_t limit) {
  std::string out;
  size_t kept = 0;
  // Only kept characters count towards the limit, so dropped ones don't shorten the result.
  while (!text.empty() && kept < limit) {
    size_t n = sequence_length(text);
    if (!n) {  // not expected of decoded text; skip the byte
      text.remove_prefix(1);
      continue;
    }
    if (is_printable(decode(text, n))) {
      out.append(text.substr(0, n));
      ++kept;
    }
    text.remove_prefix(n);
  }
  return out;
}

std::string cut_chars(std::string_view text, size_t limit) {
  size_t pos = 0, count = 0;
  while (pos < text.size() && count < limit) {
    size_t n = sequence_length(text.substr(pos));
    // A malformed byte counts as one character. With limit 2, "héllo" is cut after 3 bytes, never
    // inside the "é".
    pos += n ? n : 1;
    ++count;
  }
  return std::string(text.substr(0, pos));
}

std::string strip_url_credentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (true) {
    size_t mark = text.find("://", pos);
    if (mark == std::string_view::npos) break;
    size_t start = mark + 3;
    // The authority ends at the path, the query, white space or a quote.
    size_t end = start;
    while (end < text.size()) {
      char c = text[end];
      if (c == '/' || c == '?' || c == '#' || c == '\'' || c == '"' || c == '<' || c == '>' ||
          c == '`' || c == ' ' || c == '\n' || c == '\t' || c == '\r')
        break;
      ++end;
    }
    size_t at = text.substr(start, end - start).rfind('@');
    out.append(text.substr(pos, start - pos));
    if (at != std::string_view::npos) start += at + 1;
    out.append(text.substr(start, end - start));
    pos = end;
  }
  out.append(text.substr(pos));
  return out;
}

}  // namespace git
