#include "vandrel/host/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vandrel::host {
namespace {

constexpr std::string_view kFffd = "\xef\xbf\xbd";

std::string repeated(std::string_view part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

TEST(ToValidUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string_view in;
    std::string out;
  };
  const Case cases[] = {
      {"caf\xc3\xa9 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xf0\x9f\x98\x80"},
      {"\xe2\x82x", std::string(kFffd) + "x"},                // truncated three-byte sequence: one
      {"\xc0\xaf", repeated(kFffd, 2)},                       // overlong lead: one per byte
      {"\xed\xa0\x80", repeated(kFffd, 3)},                   // surrogate
      {"\xf4\x90\x80\x80", repeated(kFffd, 4)},               // past U+10FFFF
      {"a\x80z", "a" + std::string(kFffd) + "z"},             // stray continuation byte
      {"\xf0\x9f\x98", std::string(kFffd)},                   // cut at the end
      {std::string_view("a\0b", 3), std::string("a\0b", 3)},  // NUL is valid
  };
  for (const Case& c : cases) EXPECT_EQ(to_valid_utf8(c.in), c.out) << c.in;
}

TEST(WellFormedUtf8Prefix, StopsAtTheFirstBadSequenceAndTellsACutFromAFault) {
  struct Case {
    std::string_view in;
    std::size_t length;
    bool cut;
  };
  const Case cases[] = {
      {"caf\xc3\xa9", 5, false}, {"", 0, false}, {"ab\xc3", 2, true},  // two-byte character cut after its lead
      {"ab\xe2\x82", 2, true},                                         // three-byte character cut after two bytes
      {"\xf0\x9f\x98", 0, true},                                       // four-byte character cut after three
      {"ab\xe2\x82x", 2, false},                                       // a character broken in the middle is a fault
      {"ab\xed\xa0", 2, false},  // a surrogate's first bytes are a fault even at the end
      {"ab\xc0", 2, false},      // an overlong lead is never a beginning
      {"ab\x80", 2, false},      // stray continuation byte
      {"\xc3\xa9\xc3", 2, true},
  };
  for (const Case& c : cases) {
    const Utf8Prefix prefix = well_formed_utf8_prefix(c.in);
    EXPECT_EQ(prefix.length, c.length) << c.in;
    EXPECT_EQ(prefix.rest_cut_by_end, c.cut) << c.in;
  }
}

TEST(Utf16ToUtf8, PairsSurrogatesAndReplacesLoneOnes) {
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(u"A\u00e9\u20ac")), "A\xc3\xa9\xe2\x82\xac");
  const char16_t pair[] = {0xd83d, 0xde00};
  EXPECT_EQ(utf16_to_utf8(pair), "\xf0\x9f\x98\x80");
  const char16_t lone[] = {0xde00, u'x', 0xd83d};
  EXPECT_EQ(utf16_to_utf8(lone), std::string(kFffd) + "x" + std::string(kFffd));
}

TEST(TrimWhiteSpace, TrimsUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {" \t\r\n\v\fname \n", "name"},
      {"\xc2\xa0\xe3\x80\x80name\xe2\x80\xa8\xc2\x85", "name"},  // NBSP, ideographic space, U+2028, NEL
      {"a b\xc2\xa0"
       "c",
       "a b\xc2\xa0"
       "c"},                                     // inner white space stays
      {"\xe2\x80\x8bname", "\xe2\x80\x8bname"},  // zero-width space is not White_Space
      {" \xff ", "\xff"},                        // an invalid byte is kept
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace vandrel::host
