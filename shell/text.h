// Small text helpers that every native module shares: ASCII trimming and
// lower case, Base64 both ways, and reading a whole file.
//
// Uses: the file and HTTP facilities and the terminal panes carry bytes as
// Base64; the update check decodes its keys and signatures; the git, Claude,
// browser and review modules trim and compare program output; the asset table
// generator reads the web build and hashes its scripts.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace shell {

// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trim(std::string_view text);

// `text` with ASCII capitals made small; every other byte as it is.
std::string lower(std::string_view text);

// Whether two texts are equal but for ASCII case.
bool iequals(std::string_view a, std::string_view b);

// Standard Base64 (the RFC 4648 alphabet, padded).
std::string base64_encode(std::string_view bytes);

// The number of bytes that `text` decodes to, or why it is not strict
// standard Base64 (a length that is not a multiple of 4, a character outside
// the alphabet, padding anywhere but at the end). Answers without decoding,
// so that a caller can refuse a body that is too large first.
std::expected<size_t, std::string> base64_decoded_size(std::string_view text);

// The bytes of strict standard Base64 `text`, or why it is not Base64.
std::expected<std::string, std::string> base64_decode(std::string_view text);

// The whole content of the file at `path`, or none when it cannot be opened
// or read (a folder included).
std::optional<std::string> read_file(const std::string& path);

}  // namespace shell
