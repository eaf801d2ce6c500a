#include "shell/output.h"

#include "shell/utf8.h"

#include <cstdint>

namespace shell {

namespace {

// Decodes the scalar value of a well-formed sequence of length `n`.
uint32_t decode(std::string_view s, size_t n) {
  auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<uint8_t>(s[i])); };
  switch (n) {
    case 1:
      return b(0);
    case 2:
      return ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
    case 3:
      return ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
    default:
      return ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
}

bool is_printable(uint32_t c) { return c == 0x0A || (c >= 0x20 && !(c >= 0x7F && c <= 0x9F)); }

// The length of the terminal control sequence at the start of `text` (an
// escape byte): a CSI sequence (colours, cursor moves) or an OSC one (a
// title, a link) up to its end; 0 for anything else, whose escape byte alone
// goes like any control character.
size_t escape_sequence(std::string_view text) {
  if (text.size() < 2) return 0;
  if (text[1] == '[') {
    size_t i = 2;
    while (i < text.size() && text[i] >= 0x30 && text[i] <= 0x3F) ++i;
    while (i < text.size() && text[i] >= 0x20 && text[i] <= 0x2F) ++i;
    return i < text.size() && text[i] >= 0x40 && text[i] <= 0x7E ? i + 1 : 0;
  }
  if (text[1] == ']') {
    for (size_t i = 2; i < text.size(); ++i) {
      if (text[i] == '\a') return i + 1;
      if (text[i] == '\x1b') return i + 1 < text.size() && text[i + 1] == '\\' ? i + 2 : 0;
    }
  }
  return 0;
}

}  // namespace

std::string printable(std::string_view text, size_t limit) {
  std::string out;
  size_t kept = 0;
  while (!text.empty() && kept < limit) {
    size_t n = shell::utf8_sequence(text, 0);
    if (!n) {  // not expected of decoded text; skip the byte
      text.remove_prefix(1);
      continue;
    }
    if (text[0] == '\x1b') {
      if (size_t seq = escape_sequence(text)) {
        text.remove_prefix(seq);
        continue;
      }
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
    size_t n = shell::utf8_sequence(text, pos);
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

}  // namespace shell
