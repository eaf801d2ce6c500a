/*
 * Reads, prints and orders version numbers, and looks up the deep-link scheme. `parse` splits a
 * text into three numbers and a pre-release part, which `<=>` then compares field by field.
 */
#include "shell/config.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace shell {

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  return s;
}

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

std::strong_ordering compare_field(std::string_view a, std::string_view b) {
  bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Without leading zeros, a longer number is the larger one; this holds for
    // fields too long for any integer type as well.
    auto ta = a.substr(std::min(a.find_first_not_of('0'), a.size() - 1));
    // "007" becomes "7"; for "000" nothing but zeros is found, and the `size - 1` bound keeps one
    // "0".
    auto tb = b.substr(std::min(b.find_first_not_of('0'), b.size() - 1));
    if (ta.size() != tb.size()) return ta.size() <=> tb.size();
    return ta.compare(tb) <=> 0;
  }
  if (na != nb) return na ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
  if (auto c = std::tie(major, minor, patch) <=> std::tie(other.major, other.minor, other.patch);
      c != 0)
    return c;
  // `true` orders after `false`, so an empty `pre`, a release, is the greater.
  if (pre.empty() || other.pre.empty()) return pre.empty() <=> other.pre.empty();
  std::string_view a = pre, b = other.pre;
  while (true) {
    auto da = a.find('.'), db = b.find('.');
    if (auto c = compare_field(a.substr(0, da), b.substr(0, db)); c != 0) return c;
    // One side has run out of fields: "alpha" against "alpha.1" compares false with true, which is
    // less.
    if (da == std::string_view::npos || db == std::string_view::npos)
      return (da != std::string_view::npos) <=> (db != std::string_view::npos);
    a.remove_prefix(da + 1);
    b.remove_prefix(db + 1);
  }
}

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // Build text is cut off first because it may contain a dash: "1.0.0+a-b" has no pre-release
  // part.
  if (auto plus = core.find('+'); plus != std::string_view::npos) core = core.substr(0, plus);
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    core = core.substr(0, dash);
    if (v.pre.empty()) return std::unexpected("invalid version: " + std::string(text));
  }
  unsigned* parts[] = {&v.major, &v.minor, &v.patch};
  const char* p = core.data();
  const char* end = core.data() + core.size();
  for (int i = 0; i < 3; ++i) {
    auto [next, ec] = std::from_chars(p, end, *parts[i]);
    // A number too large for `unsigned` also ends here, as `from_chars` reports it in `ec`.
    if (ec != std::errc{} || next == p)
      return std::unexpected("invalid version: " + std::string(text));
    // "01.2.3" is refused, while a single "0" passes.
    if (next - p > 1 && *p == '0') return std::unexpected("invalid version: " + std::string(text));
    p = next;
    if (i < 2) {
      if (p == end || *p != '.') return std::unexpected("invalid version: " + std::string(text));
      ++p;
    }
  }
  if (p != end) return std::unexpected("invalid version: " + std::string(text));
  return v;
}

std::string AppConfig::deep_link_scheme() const {
  // Requires a configured first scheme; these lookups do not supply a default.
  return facilities["deep-link"]["desktop"]["schemes"][0].get<std::string>();
}

}  // namespace shell
