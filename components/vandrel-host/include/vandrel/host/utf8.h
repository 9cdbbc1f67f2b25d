#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace vandrel::host {

// The text with every invalid UTF-8 sequence (stray continuation bytes,
// truncated, overlong or surrogate encodings, values past U+10FFFF) replaced
// by U+FFFD, one replacement per maximal invalid subpart.
[[nodiscard]] std::string to_valid_utf8(std::string_view text);

// One UTF-8 sequence starting at `at` (which lies inside the text): its
// length in bytes (for a bad one, the maximal invalid subpart), whether it is
// a well-formed character, and, when it is not, whether the only fault is
// that the text ends before the character does.
struct Utf8Sequence {
  std::size_t length = 0;
  bool complete = false;
  bool cut_by_end = false;
};
[[nodiscard]] Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

// The length of the longest well-formed UTF-8 prefix of the text, and whether
// what follows it is the beginning of a character that the text's end cuts.
struct Utf8Prefix {
  std::size_t length = 0;
  bool rest_cut_by_end = false;
};
[[nodiscard]] Utf8Prefix well_formed_utf8_prefix(std::string_view text);

// Appends one code point as UTF-8; a surrogate or a value past U+10FFFF
// becomes U+FFFD.
void append_utf8(std::string& out, char32_t code_point);

// UTF-16 code units as UTF-8, each unpaired surrogate becoming U+FFFD.
[[nodiscard]] std::string utf16_to_utf8(std::span<const char16_t> units);

// The text without leading and trailing characters of the Unicode White_Space
// property (ICU's table). Invalid bytes count as characters that are not
// white space, so they are kept.
[[nodiscard]] std::string_view trim_white_space(std::string_view text);

}  // namespace vandrel::host
