/*
 * Both normalisers work on the names from split_path, kept as a stack that join_names turns back
 * into text.
 */
#include "shell/paths.h"

namespace shell {

// The views point into the characters of `path`, which must outlive them.
std::vector<std::string_view> split_path(std::string_view path) {
  std::vector<std::string_view> names;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) names.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return names;
}

std::string join_names(std::span<const std::string> names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += '/';
    out += names[i];
  }
  return out;
}

std::string normalize_names(std::string_view path, bool keep_above_start) {
  std::vector<std::string> out;
  for (std::string_view name : split_path(path)) {
    if (name == ".") continue;
    if (name == "..") {
      // A kept ".." is not popped by a later one: "a/../../b" pops "a", then keeps the second
      // "..", giving "../b", or "b" when dropped.
      if (!out.empty() && out.back() != "..")
        out.pop_back();
      else if (keep_above_start)
        out.emplace_back(name);
      continue;
    }
    out.emplace_back(name);
  }
  return join_names(out);
}

std::string normalize_absolute(std::string_view path) { return "/" + normalize_names(path, false); }

}  // namespace shell
