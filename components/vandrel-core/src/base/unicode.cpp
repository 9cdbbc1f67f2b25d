/*
 * Lower-cases, case-folds and decomposes UTF-8 text with ICU, and skips ICU where the text is
 * plain ASCII. unicode_lower uses root-locale lower-casing. decomposed_code_points optionally
 * folds case, applies NFD and returns UTF-32 code points, or returns nothing if ICU fails.
 * names_match_ignoring_case first tries a cheap ASCII comparison and falls back to comparing full
 * lower-cased forms.
 */
#include "vandrel/core/base/unicode.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>

namespace vandrel::core {
std::string unicode_lower(std::string_view text) {
  // Most names are ASCII, whose lower case needs no tables; listings lower
  // every name they sort.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  unicode.toLower(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

std::u32string decomposed_code_points(std::string_view text, bool fold_case) {
  icu::UnicodeString unicode =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
  // Case folding comes before NFD, so the decomposition applies to the folded form.
  if (fold_case) unicode.foldCase(U_FOLD_CASE_DEFAULT);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return {};
  const icu::UnicodeString decomposed = nfd->normalize(unicode, status);
  if (U_FAILURE(status)) return {};
  std::u32string out;
  out.reserve(static_cast<std::size_t>(decomposed.length()));
  // The loop steps by UTF-16 units, so a surrogate pair yields one code point.
  for (std::int32_t i = 0; i < decomposed.length();) {
    const UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    out.push_back(static_cast<char32_t>(c));
  }
  return out;
}

bool names_match_ignoring_case(std::string_view a, std::string_view b) {
  // The fast path only proves a match; a miss still goes to ICU. For example, "É" and "é" have the
  // same byte length but different bytes, so they are only matched by unicode_lower.
  if (a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
      }))
    return true;
  return unicode_lower(a) == unicode_lower(b);
}

}  // namespace vandrel::core
