/*
 * Writes the common 32-byte header of a metadata object and seals a finished block with its
 * checksum, in that order. The header's checksum field is left at zero so that any write made
 * after seal_object leaves a stale checksum.
 */
#include "object.h"

#include "vandrel/core/format/checksum.h"

namespace vandrel::fixture {

void put_object_header(host::MutableBytes block, std::uint64_t oid, std::uint64_t xid, std::uint32_t type,
                       std::uint32_t subtype) {
  // The checksum is zeroed now and filled in only by seal_object, after the rest of the block is
  // written.
  host::store_le<std::uint64_t>(block, 0x00, 0);
  host::store_le<std::uint64_t>(block, 0x08, oid);
  host::store_le<std::uint64_t>(block, 0x10, xid);
  host::store_le<std::uint32_t>(block, 0x18, type);
  host::store_le<std::uint32_t>(block, 0x1c, subtype);
}

void seal_object(host::MutableBytes block) {
  host::store_le<std::uint64_t>(block, 0x00, core::compute_block_checksum(block));
}

}  // namespace vandrel::fixture
