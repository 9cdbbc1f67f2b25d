/*
 * Checks, repairs and converts UTF-8 text. utf8_sequence_at classifies the one sequence at a byte
 * offset, using strict bounds on the second byte. well_formed_utf8_prefix walks those sequences to
 * find how far the text is valid. to_valid_utf8 copies that prefix and swaps each broken sequence
 * for kReplacement. append_utf8 encodes one code point, utf16_to_utf8 joins surrogate pairs before
 * encoding, and trim_white_space uses ICU's White_Space property one character at a time.
 */
#include "vandrel/host/utf8.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vandrel::host {
namespace {

// Whether the character at `at` is white space; `length` becomes its length
// in bytes (1 for an invalid byte).
bool white_space_at(std::string_view text, std::size_t at, std::size_t& length) {
  UChar32 c = 0;
  auto offset = static_cast<std::int32_t>(at);
  // U8_NEXT moves offset past one character and sets c negative for ill-formed bytes, so an
  // invalid byte is never counted as white space.
  U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), offset, static_cast<std::int32_t>(text.size()), c);
  length = static_cast<std::size_t>(offset) - at;
  return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  // Texts are nearly always valid already: the valid start is copied whole,
  // and only what follows it is looked at sequence by sequence.
  std::size_t i = well_formed_utf8_prefix(text).length;
  // Fast path: when the whole text is valid it is returned as one copy, with no per-sequence work.
  if (i == text.size()) return std::string(text);
  std::string out;
  // Leaves room for one replacement; more broken sequences just let the string grow.
  out.reserve(text.size() + kReplacement.size());
  out.append(text.substr(0, i));
  while (i < text.size()) {
    const Utf8Sequence sequence = utf8_sequence_at(text, i);
    if (sequence.complete) {
      out.append(text.substr(i, sequence.length));
    } else {
      out += kReplacement;
    }
    // sequence.length is at least 1 in every case, so the loop always moves forward.
    i += sequence.length;
  }
  return out;
}

// Precondition: at < text.size(), since text[at] is read unchecked.
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  if (lead < 0x80) return {.length = 1, .complete = true, .cut_by_end = false};
  std::size_t length = 0;
  // low and high bound only the byte right after the lead; every later byte must be 0x80-0xBF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // past U+10FFFF
  } else {
    return {.length = 1, .complete = false, .cut_by_end = false};
  }
  std::size_t taken = 1;
  for (; taken < length && at + taken < text.size(); ++taken) {
    const auto c = static_cast<unsigned char>(text[at + taken]);
    const unsigned char lo = taken == 1 ? low : 0x80;
    const unsigned char hi = taken == 1 ? high : 0xBF;
    // The offending byte is not counted in length, so the caller looks at it again as a possible
    // lead. For example, with E2 82 'x' the lead needs 3 bytes, 82 passes, and 'x' fails at taken
    // 2. That gives one broken sequence of length 2, then 'x' is copied as ASCII.
    if (c < lo || c > hi) return {.length = taken, .complete = false, .cut_by_end = false};
  }
  if (taken == length) return {.length = length, .complete = true, .cut_by_end = false};
  // The text ended before the sequence was complete. For "a\xC3", taken stays 1, so one byte is
  // reported as cut by the end.
  return {.length = taken, .complete = false, .cut_by_end = true};
}

// rest_cut_by_end is true only when the first broken sequence is a valid beginning that the end of
// text cuts off. A sequence broken by a bad byte gives false.
Utf8Prefix well_formed_utf8_prefix(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    if (static_cast<unsigned char>(text[at]) < 0x80) {  // plain ASCII, the common case
      ++at;
      continue;
    }
    const Utf8Sequence sequence = utf8_sequence_at(text, at);
    if (!sequence.complete) return {.length = at, .rest_cut_by_end = sequence.cut_by_end};
    at += sequence.length;
  }
  return {.length = at, .rest_cut_by_end = false};
}

void append_utf8(std::string& out, char32_t code_point) {
  // Surrogates and values past U+10FFFF cannot be encoded, so they become U+FFFD. Worked example:
  // 0xE9 is below 0x800, so the output is 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
  if ((code_point >= 0xD800 && code_point <= 0xDFFF) || code_point > 0x10FFFF) code_point = 0xFFFD;
  if (code_point < 0x80) {
    out += static_cast<char>(code_point);
  } else if (code_point < 0x800) {
    out += static_cast<char>(0xC0 | (code_point >> 6));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else if (code_point < 0x10000) {
    out += static_cast<char>(0xE0 | (code_point >> 12));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code_point >> 18));
    out += static_cast<char>(0x80 | ((code_point >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code_point >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code_point & 0x3F));
  }
}

std::string utf16_to_utf8(std::span<const char16_t> units) {
  std::string out;
  // One byte per unit is only a lower bound; non-ASCII units take two to four bytes.
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t unit = units[i];
    // A high surrogate is joined only when a low surrogate follows it at once. For example, 0xD83D
    // then 0xDE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600, and i skips the second unit.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else {
      append_utf8(out, unit);  // a lone surrogate becomes U+FFFD there
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t start = 0;
  std::size_t length = 0;
  while (start < text.size() && white_space_at(text, start, length)) start += length;
  // Trailing side: the end of the last character that is not white space.
  std::size_t end = start;
  // Each step gets length from white_space_at, so it moves by whole characters. Invalid bytes
  // count as non-white and stay inside the result, and all-white text leaves end equal to start,
  // which gives an empty view.
  for (std::size_t at = start; at < text.size(); at += length) {
    if (!white_space_at(text, at, length)) end = at + length;
  }
  return text.substr(start, end - start);
}

}  // namespace vandrel::host
