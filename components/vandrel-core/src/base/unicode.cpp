#include "vandrel/core/base/unicode.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>

namespace vandrel::core {
namespace {

// The code point ending just before `end`, and where it starts; invalid bytes
// count as one non-space character.
bool white_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  UChar32 c = 0;
  std::int32_t offset = static_cast<std::int32_t>(at);
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()), c);
  length = static_cast<std::size_t>(offset) - at;
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

std::string unicode_lower(std::string_view text) {
  // Most names are ASCII, whose lower case needs no tables; listings lower
  // every name they sort.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  std::size_t length = 0;
  while (start < text.size() && white_space_at(text, start, length)) start += length;
  // Trailing side: find the last character that is not white space.
  std::size_t end = start;
  for (std::size_t at = start; at < text.size(); at += length) {
    if (!white_space_at(text, at, length)) end = at + length;
  }
  return text.substr(start, end - start);
}

bool names_match_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
      }))
    return true;
  return unicode_lower(a) == unicode_lower(b);
}

}  // namespace vandrel::core
