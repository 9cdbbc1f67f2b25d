/*
 * Recognizes a disk that is itself an APFS container, with no partition table, by the four magic
 * bytes at byte 32. It describes such a disk as a one-entry raw_apfs partition map that spans the
 * whole reader in 4096-byte blocks.
 */
#include <array>
#include <cstring>

#include "partition_map_internal.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/checked.h"

namespace vandrel::block::partition_internal {
namespace {

constexpr std::uint64_t kApfsMagicOffset = 32;
constexpr std::array<char, 4> kApfsMagic = {'N', 'X', 'S', 'B'};
constexpr std::uint32_t kBareContainerBlock = 4096;

// Compares only the first four bytes; a shorter read never matches.
bool is_apfs_magic(host::Bytes bytes) {
  return bytes.size() >= kApfsMagic.size() && std::memcmp(bytes.data(), kApfsMagic.data(), kApfsMagic.size()) == 0;
}

}  // namespace

bool probe_apfs(const BlockReader& reader, std::uint64_t offset) {
  // The size must reach offset + 40, not just the four magic bytes; saturating_add stops a huge
  // offset from wrapping to a small sum that would pass. A failed read counts as no match, not as
  // an error.
  if (reader.size() < host::saturating_add(offset, kApfsMagicOffset + 8)) return false;
  const auto magic = reader.read_vec(offset + kApfsMagicOffset, kApfsMagic.size());
  return magic && is_apfs_magic(*magic);
}

// The bare container's end LBA counts whole 4096-byte blocks (one past the
// last), unlike the inclusive end of table entries; callers rely on that.
std::optional<PartitionMap> read_bare_container(const BlockReader& reader) {
  const std::uint64_t size = reader.size();
  // Same bound as probe_apfs at offset zero: sizes of 39 bytes or less are rejected before any
  // read.
  if (size <= kApfsMagicOffset + 7) return std::nullopt;
  const auto magic = reader.read_vec(kApfsMagicOffset, kApfsMagic.size());
  if (!magic || !is_apfs_magic(*magic)) return std::nullopt;
  // Example: a 10,000-byte reader gives end_lba 10000 >> 12 = 2, so a trailing partial block is
  // left out of the block count while size_bytes still covers all 10,000 bytes.
  PartitionEntry entry{.index = 0,
                       .name = "APFS Container",
                       .type_guid = std::string(kApfsContainerTypeGuid),
                       .type_label = "Apple APFS",
                       .unique_guid = "",
                       .start_lba = 0,
                       .end_lba = size >> 12,
                       .offset_bytes = 0,
                       .size_bytes = size,
                       .is_apfs = true};
  return PartitionMap{.scheme = PartitionScheme::raw_apfs,
                      .sector_size = kBareContainerBlock,
                      .disk_guid = std::nullopt,
                      .total_size_bytes = size,
                      .partitions = {std::move(entry)}};
}

}  // namespace vandrel::block::partition_internal
