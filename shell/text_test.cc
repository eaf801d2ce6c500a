/*
 * Pins down the text helpers at their edges: bytes outside ASCII, embedded NULs, each kind of
 * malformed Base64 and files that cannot be read. Encoding is checked both by round trips and
 * against published examples, so a mistake shared by the encoder and decoder would still show.
 */
#include "shell/text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace shell {
namespace {

TEST(Text, TrimsAsciiWhiteSpaceOnly) {
  struct Case {
    std::string_view in, out;
  };
  // The last row gives its length, because a view made from the bare literal would end at the
  // first NUL; the NULs must survive, as they are not white space.
  for (const Case& c :
       std::initializer_list<Case>{{"", ""},
                                   {" \t\n\v\f\r", ""},
                                   {"  a b  ", "a b"},
                                   {"\r\nline\r\n", "line"},
                                   {"x", "x"},
                                   // a no-break space is not ASCII white space
                                   {"\xc2\xa0"
                                    "a",
                                    "\xc2\xa0"
                                    "a"},
                                   {std::string_view("\0a\0", 3), std::string_view("\0a\0", 3)}})
    EXPECT_EQ(trim(c.in), c.out) << '"' << c.in << '"';
}

TEST(Text, LowersAsciiCapitalsOnly) {
  EXPECT_EQ(lower("HTTPS://Example.COM/Path"), "https://example.com/path");
  EXPECT_EQ(lower("\xc3\x84"
                  "B"),
            "\xc3\x84"
            "b");  // UTF-8 bytes stay as they are
  EXPECT_EQ(lower(""), "");
}

TEST(Text, Base64RoundTripsEveryLengthAndByte) {
  std::string all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  // Lengths 0 to 8 go one by one, which covers each remainder of a division by 3 and so each
  // amount of padding. Then steps of 37 give 45, 82 and so on up to 230.
  for (size_t n = 0; n <= all.size(); n += n < 8 ? 1 : 37) {
    std::string bytes = all.substr(0, n);
    std::string text = base64_encode(bytes);
    // Each started group of three bytes takes four characters: for n = 4 that is (4 + 2) / 3 * 4 =
    // 8.
    EXPECT_EQ(text.size(), (n + 2) / 3 * 4);
    EXPECT_EQ(base64_decoded_size(text).value(), n);
    EXPECT_EQ(base64_decode(text).value(), bytes) << text;
  }
  // The examples of RFC 4648.
  for (auto [bytes, text] : std::initializer_list<std::pair<const char*, const char*>>{
           {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}}) {
    EXPECT_EQ(base64_encode(bytes), text);
    EXPECT_EQ(base64_decode(text).value(), bytes);
  }
}

TEST(Text, Base64RefusesAnythingButStrictStandardText) {
  struct Case {
    const char* text;
    const char* why;
  };
  // The reason depends on which check fires first. "Z===" has a `=` in its second place, too early
  // for padding, while in "Zm=v" the `=` is allowed and the "v" after it is refused.
  for (const Case& c : std::initializer_list<Case>{{"Zm9", "multiple of 4"},
                                                   {"Zm9v\n", "multiple of 4"},
                                                   {"Zm9v!mFy", "alphabet"},
                                                   {"Zm9v YmF", "alphabet"},
                                                   {"Zm9v-_Fy", "alphabet"},  // the URL alphabet
                                                   {"Z===", "before the end"},
                                                   {"Zm==Zm9v", "before the end"},
                                                   {"Zm=v", "alphabet"},
                                                   {"====", "before the end"}}) {
    auto size = base64_decoded_size(c.text);
    auto bytes = base64_decode(c.text);
    ASSERT_FALSE(size) << c.text;
    ASSERT_FALSE(bytes) << c.text;
    EXPECT_NE(bytes.error().find(c.why), std::string::npos) << c.text << ": " << bytes.error();
  }
}

TEST(Text, ReadsWholeFilesAndSaysWhenItCannot) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs at the same time apart.
  fs::path dir = fs::temp_directory_path() / ("text-test-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // The length of 5 keeps the NUL, and binary mode below keeps "\r\n" as it is.
  std::string bytes("a\0b\r\n", 5);
  std::ofstream(dir / "f", std::ios::binary) << bytes;
  std::ofstream(dir / "empty", std::ios::binary);

  EXPECT_EQ(read_file((dir / "f").string()), bytes);
  // An empty file answers an empty text, which differs from the none of a file that cannot be
  // read.
  EXPECT_EQ(read_file((dir / "empty").string()), "");
  EXPECT_EQ(read_file((dir / "missing").string()), std::nullopt);
  EXPECT_EQ(read_file(dir.string()), std::nullopt);  // a folder
  // Files of the kernel report a size of 0 and are read to their end.
  auto cmdline = read_file("/proc/self/cmdline");
  ASSERT_TRUE(cmdline);
  EXPECT_FALSE(cmdline->empty());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace shell
