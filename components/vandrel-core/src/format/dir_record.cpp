/*
 * Decodes directory records and orders their keys against a search target. A key stores its name
 * either after a 16-bit length, with the name at byte 10 (plain), or after a 32-bit field, with
 * the name at byte 12 (hashed). In the hashed field the low 10 bits are the length and the upper
 * 22 bits a name hash. dir_name_hash builds that hash as a CRC-32C over the name's decomposed code
 * points. dir_key_order compares the parent first, then either the hash or the name bytes, and
 * DirRecord::parse works out which key form it holds from the stored length.
 */
#include "vandrel/core/format/dir_record.h"

#include <algorithm>

#include "vandrel/core/base/text.h"
#include "vandrel/core/base/unicode.h"

namespace vandrel::core {
namespace {

using host::load_le;

constexpr std::size_t kPlainNameOffset = 10;
constexpr std::size_t kHashedNameOffset = 12;
// The hashed key's field at byte 8 holds the name length in its low 10 bits and the hash in the 22
// bits above them.
constexpr std::uint32_t kHashedLengthMask = 0x3ff;
constexpr std::uint16_t kTypeMask = 0xf;
// A directory record's type is the mode's file-type field moved down to the
// low four bits.
constexpr int kModeTypeShift = 12;

constexpr unsigned kHashShift = 10;
constexpr std::uint32_t kHashMask = 0x3fffff;
// Bitwise CRC-32C over one byte at a time, using the reflected polynomial, so the low bit is
// shifted out first.
constexpr std::uint32_t kCrc32cPolynomial = 0x82f63b78;  // reflected

std::uint32_t crc32c_update(std::uint32_t crc, std::uint8_t byte) {
  crc ^= byte;
  for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ kCrc32cPolynomial : crc >> 1;
  return crc;
}

}  // namespace

// Each code point is fed as four bytes, lowest first, and only 22 bits are kept so the hash fits
// above the 10-bit length. No final inversion is applied.
std::uint32_t dir_name_hash(std::string_view name, bool case_insensitive) {
  std::uint32_t crc = 0xffffffff;
  for (const char32_t c : decomposed_code_points(name, case_insensitive)) {
    for (unsigned shift = 0; shift < 32; shift += 8)
      crc = crc32c_update(crc, static_cast<std::uint8_t>(static_cast<std::uint32_t>(c) >> shift));
  }
  return crc & kHashMask;
}

KeyOrder dir_key_order(host::Bytes key, std::uint64_t parent, bool hashed, std::uint32_t hash, std::string_view name) {
  const KeyOrder order = order_of(key, parent, RecordType::dir_record);
  if (order != KeyOrder::match) return order;
  if (hashed) {
    // A key too short to hold the hash field sorts before every target, so a search moves past it;
    // the same holds for a short plain key below.
    if (key.size() < kHashedNameOffset) return KeyOrder::before;
    const std::uint32_t key_hash = load_le<std::uint32_t>(key, 8) >> kHashShift;
    if (key_hash != hash) return key_hash < hash ? KeyOrder::before : KeyOrder::after;
    return KeyOrder::match;
  }
  if (key.size() < kPlainNameOffset) return KeyOrder::before;
  // The stored name is read up to the key's end and compared bytewise with the target name.
  const std::string stored = read_c_string(key.subspan(kPlainNameOffset), key.size() - kPlainNameOffset);
  const int compared = std::string_view(stored).compare(name);
  if (compared != 0) return compared < 0 ? KeyOrder::before : KeyOrder::after;
  return KeyOrder::match;
}

ApfsResult<DirRecord> DirRecord::parse(host::Bytes key, host::Bytes value, bool hashed_hint) {
  if (value.size() < kValueMinSize) return corrupt("j_drec_val_t shorter than 18 bytes");
  const std::size_t size = key.size();
  bool hashed = false;
  // The stored length decides the form, and hashed is tried first. For example, a 17-byte key
  // whose low 10 bits at byte 8 read 5 is hashed (12 + 5), while a 14-byte key whose 16-bit length
  // reads 4 is plain (10 + 4).
  if (size >= kHashedNameOffset && size == kHashedNameOffset + (load_le<std::uint32_t>(key, 8) & kHashedLengthMask)) {
    hashed = true;
  } else if (size >= kPlainNameOffset && size == kPlainNameOffset + load_le<std::uint16_t>(key, 8)) {
    hashed = false;
  } else if (hashed_hint) {
    if (size < kHashedNameOffset) return corrupt("j_drec_hashed_key_t too short");
    hashed = true;
  } else {
    if (size < kPlainNameOffset) return corrupt("j_drec_key_t too short");
  }
  const std::size_t name_offset = hashed ? kHashedNameOffset : kPlainNameOffset;
  const std::size_t stored_length =
      hashed ? (load_le<std::uint32_t>(key, 8) & kHashedLengthMask) : load_le<std::uint16_t>(key, 8);
  // A stored length longer than the key is clamped, so the read never runs past the key.
  const std::size_t name_end = std::min(name_offset + stored_length, size);
  const host::Bytes stored = key.subspan(name_offset, name_end - name_offset);
  const auto zero = std::find(stored.begin(), stored.end(), std::byte{0});
  // A zero byte anywhere but in the last stored position sets embedded_nul; a single zero at the
  // very end does not.
  const bool embedded_nul = zero != stored.end() && zero + 1 != stored.end();
  return DirRecord{.name = read_c_string(stored, stored.size()),
                   .file_id = load_le<std::uint64_t>(value, 0x00),
                   .date_added = load_le<std::uint64_t>(value, 0x08),
                   .kind = file_kind_from_mode(
                       static_cast<std::uint16_t>((load_le<std::uint16_t>(value, 0x10) & kTypeMask) << kModeTypeShift)),
                   .embedded_nul = embedded_nul};
}

}  // namespace vandrel::core
