/*
 * Decodes the arguments of one page call by key. Each getter looks its key up through `find`,
 * tests the JSON type without converting between types, and answers either the value or the text
 * built by `error`. The getters change nothing, so a command may call them in any order and more
 * than once.
 */
#include "shell/command.h"

#include <limits>

namespace shell {

namespace {
// How the page interface writes a channel object into the arguments.
constexpr const char* kChannelKey = "__channel__";
}  // namespace

// For example, key "port" in command "open" gives: invalid args `port` for command `open`:
// expected a string.
std::string Args::error(std::string_view key, std::string_view expected) const {
  return "invalid args `" + std::string(key) + "` for command `" + command_ + "`: expected " +
         std::string(expected);
}

// The pointer leads into `object_` and is good only while this Args lives. An absent key gives
// nullptr, but a key holding JSON null gives a pointer to that null, so the optional getters test
// for both.
const json* Args::find(std::string_view key) const {
  if (!object_.is_object()) return nullptr;
  auto it = object_.find(key);
  if (it == object_.end()) return nullptr;
  return &*it;
}

std::expected<std::string, std::string> Args::text(std::string_view key) const {
  const json* v = find(key);
  if (!v || !v->is_string()) return std::unexpected(error(key, "a string"));
  return v->get<std::string>();
}

std::expected<std::optional<std::string>, std::string> Args::opt_text(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(error(key, "a string or null"));
  return std::optional<std::string>{v->get<std::string>()};
}

std::expected<bool, std::string> Args::boolean(std::string_view key) const {
  const json* v = find(key);
  if (!v || !v->is_boolean()) return std::unexpected(error(key, "a boolean"));
  return v->get<bool>();
}

// The JSON parser stores non-negative integers as unsigned and negative ones as signed; the second
// branch also takes non-negative values that native code stored as signed. The sign is tested
// before the cast, since -1 would turn into 18446744073709551615. With a max of 65535, 65535
// passes, while 65536, -1 and 1.0 (a float) get the error.
std::expected<uint64_t, std::string> Args::unsigned_in(std::string_view key, uint64_t max,
                                                       std::string_view type) const {
  const json* v = find(key);
  if (v && v->is_number_unsigned()) {
    uint64_t n = v->get<uint64_t>();
    if (n <= max) return n;
  } else if (v && v->is_number_integer()) {
    int64_t n = v->get<int64_t>();
    if (n >= 0 && static_cast<uint64_t>(n) <= max) return static_cast<uint64_t>(n);
  }
  return std::unexpected(error(key, type));
}

std::expected<uint16_t, std::string> Args::u16(std::string_view key) const {
  auto n = unsigned_in(key, std::numeric_limits<uint16_t>::max(), "an integer from 0 to 65535");
  if (!n) return std::unexpected(n.error());
  // The bound passed above makes this narrowing lossless.
  return static_cast<uint16_t>(*n);
}

std::expected<uint32_t, std::string> Args::u32(std::string_view key) const {
  auto n =
      unsigned_in(key, std::numeric_limits<uint32_t>::max(), "an integer from 0 to 4294967295");
  if (!n) return std::unexpected(n.error());
  return static_cast<uint32_t>(*n);
}

std::expected<int64_t, std::string> Args::i64(std::string_view key) const {
  const json* v = find(key);
  // True for signed and unsigned storage alike, so 5 and -5 both pass, while 5.0 is a float and is
  // refused.
  if (v && v->is_number_integer()) return v->get<int64_t>();
  return std::unexpected(error(key, "a 64-bit integer"));
}

std::expected<std::optional<int64_t>, std::string> Args::opt_i64(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<int64_t>{};
  if (!v->is_number_integer()) return std::unexpected(error(key, "a 64-bit integer or null"));
  return std::optional<int64_t>{v->get<int64_t>()};
}

// A channel arrives as an object such as {"__channel__":7}, which becomes the factory's channel
// for id 7. Args built without a factory answer the argument error here, as calling an empty
// std::function would throw.
std::expected<Channel, std::string> Args::channel(std::string_view key) const {
  const json* v = find(key);
  if (!v || !v->is_object() || !channels_) return std::unexpected(error(key, "a channel"));
  auto id = v->find(kChannelKey);
  if (id == v->end() || !id->is_number_unsigned()) return std::unexpected(error(key, "a channel"));
  return channels_(id->get<uint64_t>());
}

std::expected<std::optional<json>, std::string> Args::opt_object(std::string_view key) const {
  const json* v = find(key);
  if (!v || v->is_null()) return std::optional<json>{};
  if (!v->is_object()) return std::unexpected(error(key, "an object or null"));
  return std::optional<json>{*v};
}

std::expected<json, std::string> Args::object(std::string_view key) const {
  const json* v = find(key);
  if (!v || !v->is_object()) return std::unexpected(error(key, "an object"));
  // Answers a copy, which may outlive this Args.
  return *v;
}

}  // namespace shell
