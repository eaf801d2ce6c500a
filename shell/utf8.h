// UTF-8 checks shared by everything that turns outside bytes into text
// (program output, environment values, page addresses): well-formed as the
// Unicode standard defines it (no overlongs, surrogates or values past
// U+10FFFF), and a lossy form in which every maximal ill-formed part
// becomes one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace shell {

// Length of the well-formed sequence at `s[i]`, or 0 when there is none; then
// `*bad` (when given) is the length of the ill-formed part, at least 1.
size_t utf8_sequence(std::string_view s, size_t i, size_t* bad = nullptr);

bool valid_utf8(std::string_view bytes);
std::string lossy_utf8(std::string_view bytes);

}  // namespace shell
