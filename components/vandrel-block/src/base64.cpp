/*
 * Converts between bytes and standard Base64 text with the '+' and '/' alphabet and '=' padding.
 * Encoding cannot fail. Decoding is strict: it rejects lengths that are not a multiple of four,
 * any character outside the alphabet (white space, or '=' anywhere but the last two places), and
 * padding whose unused bits are not zero. Each rejection returns a message giving the offset or
 * reason.
 */
#include "vandrel/block/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace vandrel::block {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Marks bytes that are not Base64 digits; 0xff can never be a real digit value, since those run
// from 0 to 63.
constexpr std::uint8_t kInvalid = 0xff;

// Built at compile time: every byte maps to kInvalid except the 64 alphabet characters, which map
// to their position, so '=' also reads as invalid.
constexpr std::array<std::uint8_t, 256> make_decode_table() {
  std::array<std::uint8_t, 256> table{};
  table.fill(kInvalid);
  for (std::size_t i = 0; i < kAlphabet.size(); ++i)
    table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}
constexpr std::array<std::uint8_t, 256> kDecode = make_decode_table();

}  // namespace

std::string encode_base64(host::Bytes bytes) {
  std::string out;
  // Four characters for each started group of three bytes: 4 bytes reserve (4 + 2) / 3 * 4 = 8.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form a 24-bit group, which is cut into four 6-bit alphabet indexes, highest
    // first.
    const std::uint32_t group = std::to_integer<std::uint32_t>(bytes[i]) << 16 |
                                std::to_integer<std::uint32_t>(bytes[i + 1]) << 8 |
                                std::to_integer<std::uint32_t>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 0x3f];
    out += kAlphabet[group >> 12 & 0x3f];
    out += kAlphabet[group >> 6 & 0x3f];
    out += kAlphabet[group & 0x3f];
  }
  const std::size_t rest = bytes.size() - i;
  // With one byte left, its 8 bits fill the first index and the top 2 bits of the second, and the
  // rest of the group is zero. Example: 0x4D gives indexes 19 and 16, so 'T', 'Q' and '=='.
  if (rest == 1) {
    const std::uint32_t group = std::to_integer<std::uint32_t>(bytes[i]) << 16;
    out += kAlphabet[group >> 18 & 0x3f];
    out += kAlphabet[group >> 12 & 0x3f];
    out += "==";
  } else if (rest == 2) {
    const std::uint32_t group =
        std::to_integer<std::uint32_t>(bytes[i]) << 16 | std::to_integer<std::uint32_t>(bytes[i + 1]) << 8;
    out += kAlphabet[group >> 18 & 0x3f];
    out += kAlphabet[group >> 12 & 0x3f];
    out += kAlphabet[group >> 6 & 0x3f];
    out += '=';
  }
  return out;
}

std::expected<std::vector<std::byte>, std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::unexpected(fmt::format("Base64 length {} is not a multiple of 4", text.size()));
  std::size_t padding = 0;
  // Only trailing '=' characters count as padding, one or two of them; an empty text has none and
  // decodes to no bytes.
  if (!text.empty() && text.back() == '=') padding = text.size() >= 2 && text[text.size() - 2] == '=' ? 2 : 1;

  std::vector<std::byte> out;
  out.reserve(text.size() / 4 * 3);
  // Padding characters are kept out of the loop, so a '=' met inside it fails as an invalid
  // character.
  const std::size_t data_chars = text.size() - padding;
  std::uint32_t group = 0;
  for (std::size_t i = 0; i < data_chars; ++i) {
    const std::uint8_t value = kDecode[static_cast<unsigned char>(text[i])];
    if (value == kInvalid) return std::unexpected(fmt::format("invalid Base64 character at offset {}", i));
    group = group << 6 | value;
    // Every fourth character completes 24 bits, which are written out as three bytes. The group is
    // reset so that after the loop it holds only the final partial quad.
    if (i % 4 == 3) {
      out.push_back(static_cast<std::byte>(group >> 16));
      out.push_back(static_cast<std::byte>(group >> 8));
      out.push_back(static_cast<std::byte>(group));
      group = 0;
    }
  }
  if (padding == 1) {  // three characters: 18 bits, two bytes, two unused bits
    // Text whose dropped bits are set is refused, so each byte string has exactly one accepted
    // encoding.
    if ((group & 0x3) != 0) return std::unexpected(std::string("non-canonical Base64 padding"));
    out.push_back(static_cast<std::byte>(group >> 10));
    out.push_back(static_cast<std::byte>(group >> 2));
  } else if (padding == 2) {  // two characters: 12 bits, one byte, four unused bits
    if ((group & 0xf) != 0) return std::unexpected(std::string("non-canonical Base64 padding"));
    out.push_back(static_cast<std::byte>(group >> 4));
  }
  return out;
}

}  // namespace vandrel::block
