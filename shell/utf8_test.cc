/*
 * Puts one table of byte strings through both the strict check and the lossy conversion, so that
 * the two are held to the same idea of what is well-formed. A valid row expects its own bytes
 * back; an invalid one expects a replacement for each bad part.
 */
#include "shell/utf8.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

struct Case {
  const char* name;
  // A plain literal converts only up to its first NUL, so a row with a NUL inside has to pass its
  // length, as "a\0b" does with 3.
  std::string_view bytes;
  bool valid;
  std::string_view lossy;  // what the lossy form makes of it
};

// The boundaries of the Unicode standard's table of well-formed byte
// sequences, and one U+FFFD for each maximal ill-formed part.
const Case kCases[] = {
    {"empty", "", true, ""},
    {"ASCII with a NUL", std::string_view("a\0b", 3), true, std::string_view("a\0b", 3)},
    {"two bytes, lowest", "\xC2\x80", true, "\xC2\x80"},
    {"three bytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
    {"last before the surrogates", "\xED\x9F\xBF", true, "\xED\x9F\xBF"},
    {"first after the surrogates", "\xEE\x80\x80", true, "\xEE\x80\x80"},
    {"four bytes, lowest", "\xF0\x90\x80\x80", true, "\xF0\x90\x80\x80"},
    {"U+10FFFF", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"overlong two bytes", "\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong three bytes", "\xE0\x80\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"overlong four bytes", "\xF0\x8F\xBF\xBF", false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"a surrogate", "\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"past U+10FFFF", "\xF4\x90\x80\x80", false,
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"F5 and up", "\xF5\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"a lone continuation byte", "a\x80z", false, "a\xEF\xBF\xBDz"},
    {"cut off at the end", "a\xE2\x82", false, "a\xEF\xBF\xBD"},
    {"cut off before ASCII",
     "\xF0\x9F\x98"
     "a",
     false,
     "\xEF\xBF\xBD"
     "a"},
    // The standard's own example of maximal parts (Unicode 15, table 3-8).
    {"the standard's example", "\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", false,
     "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
     "b\xEF\xBF\xBD"
     "c\xEF\xBF\xBD\xEF\xBF\xBD"
     "d"},
};

TEST(Utf8, ChecksAndReplacesByTheStandardsTable) {
  for (const Case& c : kCases) {
    EXPECT_EQ(valid_utf8(c.bytes), c.valid) << c.name;
    // In the last row F1 80 80, E1 80 and C2 are each cut short by the byte after them, which
    // gives three replacements for six bytes before the "b".
    EXPECT_EQ(lossy_utf8(c.bytes), c.lossy) << c.name;
    // Whatever went in, the result must pass the strict check, so callers can hand it on as text.
    EXPECT_TRUE(valid_utf8(lossy_utf8(c.bytes))) << c.name;
  }
}

}  // namespace
}  // namespace shell
