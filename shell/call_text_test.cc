/*
 * Tests for reading a page call, written as text in and value or error out. The helpers build
 * calls that open with the right secret, and the tables then vary one thing at a time: the prefix,
 * the nesting, NUL bytes or the JSON shape. Since each refusal is matched by its exact message,
 * the tests also pin the order of the checks: an input with several faults has to report the
 * earliest one.
 */
#include "shell/call_text.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

const std::string kSecret = "0123456789abcdef0123456789abcdef";

// A call as the page interface writes it, with `args` as given (JSON text).
std::string call(const std::string& name, const std::string& args) {
  // The name goes through the JSON writer, which escapes quotes and NULs, but `args` is pasted in
  // raw so that a test can pass lists, null or unclosed brackets.
  return call_prefix(kSecret) + "\"name\":" + json(name).dump() + ",\"args\":" + args + "}";
}

// Arguments nesting `levels` deep: the argument object holds arrays inside
// arrays down to level `levels`.
std::string nested(int levels) {
  // Needs `levels` of at least 1. The argument object is itself level 1, so nested(3) gives
  // {"a":[[]]}, with two arrays. At level 1 there is no array to put after the key, hence the
  // plain {}.
  std::string inner = std::string(levels - 1, '[') + std::string(levels - 1, ']');
  return levels == 1 ? "{}" : "{\"a\":" + inner + "}";
}

TEST(CallText, TheSecretComesFirstAndAloneDecidesWhetherAnythingIsRead) {
  struct Case {
    const char* what;
    std::string text;
  };
  // The wrong secret is as long as the real one, so it gets past the length test and fails on its
  // bytes. The bracket flood stays below kMaxCallBytes (67,108,864), so it is the missing secret
  // that refuses it, before any depth is counted.
  const Case refused[] = {
      {"no secret", R"({"name":"test_echo","args":{}})"},
      {"a wrong secret",
       call_prefix("ffffffffffffffffffffffffffffffff") + R"("name":"x","args":{}})"},
      {"the secret, but not first", R"({"name":"x","secret":")" + kSecret + R"(","args":{}})"},
      {"a secret cut short", call_prefix(kSecret).substr(0, 20)},
      {"not JSON at all", "not json"},
      {"an unsigned flood of brackets", std::string(20'000'000, '[')},
  };
  for (const Case& c : refused) {
    auto r = read_call(c.text, kSecret);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "The call was refused.") << c.what;
  }
  EXPECT_EQ(read_call(call("x", "{}"), "").error(), "The call was refused.");
  // This text lacks the secret as well, so the answer shows that the size is checked first.
  EXPECT_EQ(read_call(std::string(kMaxCallBytes + 1, '['), kSecret).error(),
            "The call is too large.");

  auto ok = read_call(call("test_echo", R"({"a":[1,"x"]})"), kSecret);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(ok->name, "test_echo");
  EXPECT_EQ(ok->args, json::parse(R"({"a":[1,"x"]})"));
}

TEST(CallText, ArgumentsNestAtMostTheLimitAndNoDepthCrashes) {
  const std::string too_deep =
      "The call's arguments nest more than " + std::to_string(kMaxArgsDepth) + " levels deep.";
  struct Case {
    const char* what;
    std::string args;
    bool read;
  };
  // The call's own object adds one level: arguments of depth 32 make a text of depth 33, the most
  // that passes. The unclosed case is also broken JSON, yet must report its depth, because
  // counting comes before parsing. In the string case the escaped quote must not end the string,
  // or the two brackets after it would count.
  const Case cases[] = {
      {"at the limit", nested(kMaxArgsDepth), true},
      {"one past the limit", nested(kMaxArgsDepth + 1), false},
      {"objects one past the limit",
       [] {
         std::string s;
         for (int i = 0; i < kMaxArgsDepth + 1; ++i) s += "{\"k\":";
         return s + "1" + std::string(kMaxArgsDepth + 1, '}');
       }(),
       false},
      {"87,500 levels", nested(87'500), false},
      {"brackets inside a string do not count", "{\"a\":\"" + std::string(1000, '[') + "\\\"[[\"}",
       true},
      {"deep but never closed", "{\"a\":" + std::string(500'000, '['), false},
  };
  for (const Case& c : cases) {
    auto r = read_call(call("test_echo", c.args), kSecret);
    EXPECT_EQ(r.has_value(), c.read) << c.what << ": " << (r ? "" : r.error());
    if (!c.read) {
      EXPECT_EQ(r.error(), too_deep) << c.what;
    }
  }
  // The object is level 1, the array under "a" 2, its two elements 3, and the array inside the
  // second one 4; the brackets in the text of "b" add nothing.
  EXPECT_EQ(nesting_depth(R"({"a":[[],[[]]],"b":"]]]"})", 10), 4);
  EXPECT_EQ(nesting_depth(std::string(100, '['), 10), 11);
}

TEST(CallText, TheMessageIsTheWholeStringNulBytesIncluded) {
  // A name with a NUL keeps every character after it.
  auto named = read_call(call(std::string("test_echo\0tail", 14), "{}"), kSecret);
  ASSERT_TRUE(named);
  EXPECT_EQ(named->name, std::string("test_echo\0tail", 14));

  struct Case {
    const char* what;
    std::string text;
  };
  // The explicit lengths keep the NULs in the texts; without them the first case would shrink to a
  // valid call and be accepted.
  const Case malformed[] = {
      {"a NUL and garbage after a valid call",
       call("test_echo", "{}") + std::string("\0garbage", 8)},
      {"a NUL after a valid call", call("test_echo", "{}") + std::string(1, '\0')},
      {"a raw NUL inside the name",
       call_prefix(kSecret) + std::string("\"name\":\"a\0b\",\"args\":{}}", 23)},
  };
  for (const Case& c : malformed) {
    auto r = read_call(c.text, kSecret);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), "The call is malformed: expected a JSON object.") << c.what;
  }
  // Absent arguments read as an empty object, while an explicit null is refused.
  EXPECT_EQ(read_call(call_prefix(kSecret) + R"("name":"x"})", kSecret)->args, json::object());
}

TEST(CallText, ACallOfTheWrongShapeIsMalformed) {
  const std::string no_object = "The call is malformed: expected a JSON object.";
  const std::string no_name = "The call is malformed: it names no command.";
  const std::string no_args = "The call is malformed: its arguments are not an object.";
  struct Case {
    const char* what;
    std::string text;
    const std::string& error;
  };
  // The name is checked before the arguments, and both only after the whole text has parsed, so a
  // cut or trailing piece reports the missing object whatever the call names.
  const Case cases[] = {
      {"no name", call_prefix(kSecret) + R"("args":{}})", no_name},
      {"a number for a name", call_prefix(kSecret) + R"("name":42,"args":{}})", no_name},
      {"a null name", call_prefix(kSecret) + R"("name":null,"args":{}})", no_name},
      {"a list of arguments", call("x", "[1]"), no_args},
      {"null arguments", call("x", "null"), no_args},
      {"text for arguments", call("x", "\"a\""), no_args},
      {"cut short", call("x", "{}").substr(0, call("x", "{}").size() - 1), no_object},
      {"a second object after the call", call("x", "{}") + "{}", no_object},
      {"a trailing comma", call_prefix(kSecret) + R"("name":"x",})", no_object},
      {"bad text after the secret", call_prefix(kSecret) + "garbage}", no_object},
  };
  for (const Case& c : cases) {
    auto r = read_call(c.text, kSecret);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace shell
