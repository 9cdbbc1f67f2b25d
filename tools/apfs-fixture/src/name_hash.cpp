/*
 * Computes the 22-bit directory-name hash: the name is decoded from UTF-8 into UTF-16, case-folded
 * when asked, put through canonical decomposition, and each resulting code point is fed to a
 * table-driven CRC-32C as four little-endian bytes. The lookup table is built once, on first use,
 * by make_crc32c_table.
 */
#include "name_hash.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <array>

namespace vandrel::fixture {
namespace {

// Entry i is the CRC state after shifting byte i through eight single-bit steps with the reflected
// polynomial, so the main loop can consume a whole byte with one lookup.
std::array<std::uint32_t, 256> make_crc32c_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0x82F63B78u : crc >> 1;
    table[i] = crc;
  }
  return table;
}

}  // namespace

std::uint32_t dir_name_hash(std::string_view utf8_name, bool case_insensitive) {
  static const auto table = make_crc32c_table();
  icu::UnicodeString text =
      icu::UnicodeString::fromUTF8(icu::StringPiece(utf8_name.data(), static_cast<std::int32_t>(utf8_name.size())));
  // Folding comes before decomposition, so a case-insensitive name is decomposed in its folded
  // form.
  if (case_insensitive) text.foldCase(U_FOLD_CASE_DEFAULT);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // If ICU cannot supply or run the NFD normalizer, the hash is taken over the folded text as it
  // stands, with no error reported.
  if (U_SUCCESS(status)) {
    icu::UnicodeString normalized = nfd->normalize(text, status);
    if (U_SUCCESS(status)) text = normalized;
  }
  std::uint32_t crc = 0xFFFFFFFFu;
  // char32At joins a surrogate pair into one code point, and U16_LENGTH moves i past both units;
  // e.g. U+1F389 advances i by 2 and feeds the bytes 89 F3 01 00.
  for (std::int32_t i = 0; i < text.length();) {
    const UChar32 code_point = text.char32At(i);
    i += U16_LENGTH(code_point);
    for (int b = 0; b < 4; ++b) {
      const auto byte = static_cast<std::uint8_t>(static_cast<std::uint32_t>(code_point) >> (8 * b));
      crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
    }
  }
  // The CRC starts at all ones and is never inverted at the end; only its low 22 bits are kept.
  return crc & 0x3FFFFFu;
}

}  // namespace vandrel::fixture
