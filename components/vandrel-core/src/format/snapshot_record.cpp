/*
 * Decodes a snapshot metadata record. The xid comes from the key's first word under kObjectIdMask,
 * the other fields from fixed value offsets, and the name from byte 50 on.
 */
#include "vandrel/core/format/snapshot_record.h"

#include <algorithm>

#include "vandrel/core/format/btree.h"
#include "vandrel/core/base/text.h"

namespace vandrel::core {
namespace {

using host::load_le;

constexpr std::size_t kNameOffset = 50;

}  // namespace

ApfsResult<SnapshotMetaRecord> SnapshotMetaRecord::parse(host::Bytes key, host::Bytes value) {
  if (value.size() < kValueMinSize || key.size() < 8) return corrupt("j_snap_metadata record too short");
  // The name length is the 16-bit field at 0x30, and the end is clamped to the value's size; a
  // length of 40 in a 60-byte value reads only 10 bytes.
  const std::size_t name_end = std::min(kNameOffset + load_le<std::uint16_t>(value, 0x30), value.size());
  return SnapshotMetaRecord{.xid = load_le<std::uint64_t>(key, 0) & kObjectIdMask,
                            .extentref_tree_oid = load_le<std::uint64_t>(value, 0x00),
                            .sblock_oid = load_le<std::uint64_t>(value, 0x08),
                            .create_time = load_le<std::uint64_t>(value, 0x10),
                            .change_time = load_le<std::uint64_t>(value, 0x18),
                            .flags = load_le<std::uint32_t>(value, 0x2c),
                            .name = read_c_string(value.subspan(kNameOffset), name_end - kNameOffset)};
}

}  // namespace vandrel::core
