/*
 * Checks Base64 encoding and decoding against fixed pairs, then checks that decode_base64 rejects
 * non-canonical text with an exact error message. The round-trip cases cover every tail length: a
 * full 3-byte group, a 1-byte tail with two pads and a 2-byte tail with one pad. The rejection
 * cases cover length, pad bits, misplaced padding and characters outside the standard alphabet.
 */
#include "vandrel/block/base64.h"

#include <gtest/gtest.h>

namespace vandrel::block {
namespace {

std::vector<std::byte> bytes_of(std::string_view text) {
  const auto span = host::as_bytes(text);
  return {span.begin(), span.end()};
}

TEST(Base64, RoundTripsEveryTailLength) {
  // "f" is one byte, so it becomes two sextets plus two '=' to fill the 4-character group; "fo"
  // gives three sextets plus one '='.
  const struct {
    std::string_view plain, encoded;
  } cases[] = {{"", ""},        {"f", "Zg=="},        {"fo", "Zm8="},
               {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string_view("\xff\xfe\x00\x3f", 4), "//4APw=="}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(encode_base64(host::as_bytes(c.plain)), c.encoded);
    const auto decoded = decode_base64(c.encoded);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(*decoded, bytes_of(c.plain));
  }
}

TEST(Base64, RejectsAnythingNotCanonical) {
  const struct {
    std::string_view text, error;
  } cases[] = {
      {"Zg=", "Base64 length 3 is not a multiple of 4"},
      {"Zg", "Base64 length 2 is not a multiple of 4"},
      {"Zh==", "non-canonical Base64 padding"},  // unused bits set
      {"Zm9=", "non-canonical Base64 padding"},
      {"Z===", "invalid Base64 character at offset 1"},
      {"====", "invalid Base64 character at offset 0"},
      {"Zg==Zg==", "invalid Base64 character at offset 2"},  // padding in the middle
      {"Zm 9", "invalid Base64 character at offset 2"},      // white space is the caller's business
      {"Zm-_", "invalid Base64 character at offset 2"},      // URL-safe alphabet
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto decoded = decode_base64(c.text);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), c.error);
  }
}

}  // namespace
}  // namespace vandrel::block
