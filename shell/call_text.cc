#include "shell/call_text.h"

#include <algorithm>

namespace shell {

namespace {

// Compares in time that depends on the length only, not on where the texts
// first differ.
bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

std::string call_prefix(std::string_view secret) {
  return "{\"secret\":\"" + std::string(secret) + "\",";
}

int nesting_depth(std::string_view text, int limit) {
  int depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
      if (deepest > limit) return limit + 1;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

std::expected<CallText, std::string> read_call(std::string_view text, std::string_view secret) {
  if (text.size() > kMaxCallBytes) return std::unexpected("The call is too large.");
  const std::string prefix = call_prefix(secret);
  if (secret.empty() || text.size() < prefix.size() ||
      !same_text(text.substr(0, prefix.size()), prefix))
    return std::unexpected("The call was refused.");
  // The call's own object is one level above its arguments.
  if (nesting_depth(text, kMaxArgsDepth + 1) > kMaxArgsDepth + 1)
    return std::unexpected("The call's arguments nest more than " + std::to_string(kMaxArgsDepth) +
                           " levels deep.");
  // The parser takes a NUL byte for the end of its input; JSON has no place
  // for one (inside a string it must be written \u0000), so a text holding
  // one is malformed as a whole.
  const bool has_nul = text.find('\0') != std::string_view::npos;
  json message = has_nul ? json(json::value_t::discarded) : json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object())
    return std::unexpected("The call is malformed: expected a JSON object.");
  auto name = message.find("name");
  if (name == message.end() || !name->is_string())
    return std::unexpected("The call is malformed: it names no command.");
  CallText call{name->get<std::string>(), json::object()};
  if (auto args = message.find("args"); args != message.end()) call.args = std::move(*args);
  if (!call.args.is_object())
    return std::unexpected("The call is malformed: its arguments are not an object.");
  return call;
}

}  // namespace shell
