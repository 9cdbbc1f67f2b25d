#include "arg_json.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace vandrel::app {
namespace {

TEST(ParseArgJson, ReadsStrictJson) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {
      {R"({"a":1,"b":[true,false,null],"c":{"d":"e"}})", true},
      {" \t\r\n{}\n", true},
      {R"("\u00e9\ud83d\ude00\"\\\/\b\f\n\r\t")", true},
      {"-0.5e+10", true},
      {"{\"a\":1,}", false},        // trailing comma
      {"[01]", false},              // leading zero
      {"[1.]", false},              // fraction without digits
      {"[+1]", false},              // plus sign
      {R"("\ud83d")", false},       // high surrogate alone
      {R"("\ude00")", false},       // low surrogate alone
      {"\"a\tb\"", false},          // raw control character
      {"\"\xc3\"", false},          // cut UTF-8 sequence
      {"\"\xed\xa0\x80\"", false},  // encoded surrogate
      {"\"\xc0\xaf\"", false},      // overlong form
      {"{} {}", false},             // two values
      {"{'a':1}", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_arg_json(c.text).has_value(), c.valid);
  }
}

TEST(ParseArgJson, DecodesEscapesToUtf8AndKeepsNumberTokens) {
  const auto value = parse_arg_json(R"({"name":"caf\u00e9 \ud83d\ude00","n":18446744073709551616,"n":-1.5e3})");
  ASSERT_TRUE(value);
  EXPECT_EQ(value->find("name")->text.view(), "café 😀");
  EXPECT_EQ(value->find("n")->text.view(), "-1.5e3");  // the last of a repeated key
  EXPECT_EQ(value->find("missing"), nullptr);
}

TEST(ParseArgJson, NestingIsBounded) {
  EXPECT_TRUE(parse_arg_json(std::string(64, '[') + std::string(64, ']')));
  EXPECT_FALSE(parse_arg_json(std::string(100000, '[') + std::string(100000, ']')));
}

TEST(SecretText, WipesItsBytesInPlace) {
  for (const std::string& secret : {std::string("short"), std::string(200, 'p')}) {
    SCOPED_TRACE(secret.size());
    SecretText text(secret);
    const char* bytes = text.view().data();
    SecretText moved(std::move(text));
    // The moved-from text is wiped; for a short text its bytes were copied.
    EXPECT_TRUE(text.view().empty());
    const char* held = moved.view().data();
    moved.wipe();
    EXPECT_TRUE(std::all_of(held, held + secret.size(), [](char c) { return c == '\0'; }));
    if (secret.size() < 16) {
      EXPECT_TRUE(std::all_of(bytes, bytes + secret.size(), [](char c) { return c == '\0'; }));
    }
  }
}

}  // namespace
}  // namespace vandrel::app
