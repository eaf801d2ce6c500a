#include "shell/config.h"

#include <charconv>

namespace shell {

std::string SemVer::text() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre.empty()) s += "-" + pre;
  return s;
}

std::expected<SemVer, std::string> SemVer::parse(std::string_view text) {
  SemVer v;
  std::string_view core = text;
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
    if (ec != std::errc{} || next == p) return std::unexpected("invalid version: " + std::string(text));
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
  return facilities["deep-link"]["desktop"]["schemes"][0].get<std::string>();
}

}  // namespace shell
