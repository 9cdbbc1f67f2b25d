#include "vandrel/core/format/dir_record.h"

#include <algorithm>

#include "vandrel/core/base/text.h"

namespace vandrel::core {
namespace {

using host::load_le;

constexpr std::size_t kPlainNameOffset = 10;
constexpr std::size_t kHashedNameOffset = 12;
constexpr std::uint32_t kHashedLengthMask = 0x3ff;
constexpr std::uint16_t kTypeMask = 0xf;
// A directory record's type is the mode's file-type field moved down to the
// low four bits.
constexpr int kModeTypeShift = 12;

}  // namespace

ApfsResult<DirRecord> DirRecord::parse(host::Bytes key, host::Bytes value, bool hashed_hint) {
  if (value.size() < kValueMinSize) return corrupt("j_drec_val_t shorter than 18 bytes");
  const std::size_t size = key.size();
  bool hashed = false;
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
  const std::size_t name_end = std::min(name_offset + stored_length, size);
  const host::Bytes stored = key.subspan(name_offset, name_end - name_offset);
  const auto zero = std::find(stored.begin(), stored.end(), std::byte{0});
  const bool embedded_nul = zero != stored.end() && zero + 1 != stored.end();
  return DirRecord{.name = read_c_string(stored, stored.size()),
                   .file_id = load_le<std::uint64_t>(value, 0x00),
                   .date_added = load_le<std::uint64_t>(value, 0x08),
                   .kind = file_kind_from_mode(
                       static_cast<std::uint16_t>((load_le<std::uint16_t>(value, 0x10) & kTypeMask) << kModeTypeShift)),
                   .embedded_nul = embedded_nul};
}

}  // namespace vandrel::core
