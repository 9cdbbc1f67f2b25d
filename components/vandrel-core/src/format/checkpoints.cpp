/*
 * Chooses among the container superblock copies. Block zero and every parsable copy in a
 * contiguous checkpoint descriptor area are listed as checkpoints, and the copies whose checksums
 * pass become candidates, ranked newest first. mark_latest flags the listed checkpoint that
 * matches a given superblock. find_free_block_count walks that superblock's descriptor ring for a
 * checkpoint map of the same transaction, follows its entry for the space manager object, and
 * reads the free-block count from that block.
 */
#include <algorithm>

#include "format/checkpoints_internal.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/host/checked.h"

namespace vandrel::core {
namespace {

using host::load_le;

constexpr std::uint32_t kTypeNxSuperblock = 1;
constexpr std::uint32_t kTypeCheckpointMap = 12;
// Checkpoint-map layout as read below: the entry count is at 0x24, and entries of 40 bytes start
// at 0x28, each holding an object id at 0x18 and a physical address at 0x20.
constexpr std::size_t kMapCount = 0x24;
constexpr std::size_t kMapEntries = 0x28;
constexpr std::size_t kMapEntrySize = 40;
constexpr std::size_t kSpacemanFreeCount = 0x48;

std::uint32_t object_type(host::Bytes block) { return load_le<std::uint32_t>(block, 0x18) & kObjectTypeMask; }

// The descriptor area's blocks are consecutive from a positive base; bit 31
// of the count marks an area kept as a tree, which is not read.
bool descriptor_area_usable(const NxSuperblock& sb) {
  // The base is read as signed, so a base with its top bit set counts as negative and is refused,
  // as is zero.
  return (sb.xp_desc_blocks & NxSuperblock::kDescriptorNotContiguous) == 0 &&
         static_cast<std::int64_t>(sb.xp_desc_base) > 0;
}

std::optional<host::Buffer> read_block(const block::BlockReader& reader, std::uint64_t address,
                                       std::uint64_t block_size) {
  auto block = read_metadata_block(reader, address, block_size);
  if (!block) return std::nullopt;
  return *std::move(block);
}

}  // namespace

ApfsResult<CheckpointChoice> choose_checkpoint(const block::BlockReader& reader, const NxSuperblock& block_zero,
                                               bool block_zero_valid, std::uint64_t block_size) {
  CheckpointChoice choice;
  // Block zero is always listed first, at address 0, whether or not its checksum passed.
  choice.checkpoints.push_back(CheckpointInfo{.block_paddr = 0,
                                              .xid = block_zero.xid(),
                                              .checksum_valid = block_zero_valid,
                                              .volume_count = block_zero.volume_oids.size(),
                                              .is_latest = false});
  // Copies in scan order; ranked once the scan is done.
  std::vector<NxSuperblock> valid;
  if (block_zero_valid) valid.push_back(block_zero);
  // Bit 31 is stripped for the count: 0x80000008 gives 8, though such an area is never scanned
  // because descriptor_area_usable refuses it.
  const std::uint32_t count = block_zero.xp_desc_blocks & ~NxSuperblock::kDescriptorNotContiguous;
  if (descriptor_area_usable(block_zero) && count != 0) {
    const std::uint32_t scanned = std::min(count, ApfsContainer::kMaxDescriptorBlocks);
    for (std::uint32_t i = 0; i < scanned; ++i) {
      const auto address = host::checked_add(block_zero.xp_desc_base, std::uint64_t{i});
      if (!address) break;
      // Saturating math pushes the end of an address too large to multiply past the reader, which
      // stops the scan; with 4096-byte blocks, address 10 ends at 45056.
      const std::uint64_t end = host::saturating_add(host::saturating_mul(*address, block_size), block_size);
      if (end > reader.size()) break;
      // A block of the area that cannot be read may hold the newest copy:
      // choosing among the others would show an older state as the latest.
      auto block = read_metadata_block(reader, *address, block_size);
      if (!block) return std::unexpected(std::move(block).error());
      // Short blocks and blocks that are not superblocks are skipped without being listed.
      if (block->size() < kObjectHeaderSize) continue;
      if (object_type(*block) != kTypeNxSuperblock || host::as_chars(host::Bytes(*block).subspan(0x20, 4)) != "NXSB")
        continue;
      // A copy that parses but fails its checksum is still listed, flagged invalid, but never
      // becomes a candidate.
      const bool valid_copy = block_checksum_valid(*block);
      auto copy = NxSuperblock::parse(*block, *address);
      if (!copy) continue;
      choice.checkpoints.push_back(CheckpointInfo{.block_paddr = *address,
                                                  .xid = copy->xid(),
                                                  .checksum_valid = valid_copy,
                                                  .volume_count = copy->volume_oids.size(),
                                                  .is_latest = false});
      if (valid_copy) valid.push_back(*std::move(copy));
    }
  }
  if (valid.empty()) return corrupt("No APFS container superblock passed Fletcher-64 checksum verification");
  std::stable_sort(choice.checkpoints.begin(), choice.checkpoints.end(),
                   [](const CheckpointInfo& a, const CheckpointInfo& b) { return a.xid > b.xid; });
  // Later copies of one xid rank first, so reverse the scan before the stable
  // sort by xid.
  std::reverse(valid.begin(), valid.end());
  // Scan order A (xid 5), B (xid 7), C (xid 7) reverses to C, B, A and sorts to C, B, A, so C,
  // found later, ranks ahead of B.
  std::stable_sort(valid.begin(), valid.end(),
                   [](const NxSuperblock& a, const NxSuperblock& b) { return a.xid() > b.xid(); });
  choice.candidates = std::move(valid);
  return choice;
}

void mark_latest(std::vector<CheckpointInfo>& checkpoints, const NxSuperblock& chosen) {
  for (CheckpointInfo& info : checkpoints) {
    // Both address and xid must match; the first match is marked, and with no match nothing is.
    if (info.block_paddr == chosen.paddr && info.xid == chosen.xid()) {
      info.is_latest = true;
      return;
    }
  }
}

std::optional<std::uint64_t> find_free_block_count(const block::BlockReader& reader, const NxSuperblock& chosen) {
  if (!descriptor_area_usable(chosen) || chosen.spaceman_oid == 0 || chosen.xp_desc_blocks == 0 ||
      chosen.xp_desc_len == 0)
    return std::nullopt;
  // Bounded like the descriptor scan: a damaged length cannot make the open
  // read billions of blocks.
  const std::uint32_t blocks =
      std::min({chosen.xp_desc_blocks, chosen.xp_desc_len, ApfsContainer::kMaxDescriptorBlocks});
  for (std::uint32_t i = 0; i < blocks; ++i) {
    // The walk starts at xp_desc_index and wraps: index 6 of 8 blocks visits slots 6, 7, 0, 1 and
    // so on.
    const std::uint64_t slot = (std::uint64_t{chosen.xp_desc_index} + i) % chosen.xp_desc_blocks;
    const auto address = host::checked_add(chosen.xp_desc_base, slot);
    if (!address) continue;
    const auto map = read_block(reader, *address, chosen.block_size);
    if (!map || !block_checksum_valid(*map)) continue;
    // Only maps of the chosen transaction, read from offset 0x10, are used.
    if (object_type(*map) != kTypeCheckpointMap || load_le<std::uint64_t>(*map, 0x10) != chosen.xid()) continue;
    const std::uint32_t entries = load_le<std::uint32_t>(*map, kMapCount);
    for (std::uint32_t j = 0; j < entries; ++j) {
      const std::size_t entry = kMapEntries + kMapEntrySize * std::size_t{j};
      if (entry + kMapEntrySize > map->size()) break;
      const auto oid = load_le<std::uint64_t>(*map, entry + 0x18);
      const auto paddr = load_le<std::uint64_t>(*map, entry + 0x20);
      if (paddr == 0 || oid != chosen.spaceman_oid) continue;
      auto spaceman = read_metadata_block(reader, paddr, chosen.block_size);
      // A space manager block that cannot be read ends the search with no count, whereas a bad
      // checksum only moves on to the next entry.
      if (!spaceman) return std::nullopt;
      if (!block_checksum_valid(*spaceman)) continue;
      if (spaceman->size() < kSpacemanFreeCount + 8) continue;
      const std::uint64_t free = load_le<std::uint64_t>(*spaceman, kSpacemanFreeCount);
      // A count above the container's block count is not believed, and the search continues.
      if (free <= chosen.block_count) return free;
    }
  }
  return std::nullopt;
}

}  // namespace vandrel::core
