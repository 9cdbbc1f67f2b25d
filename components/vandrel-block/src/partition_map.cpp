/*
 * Names partition schemes for display and finds a source's layout by trying each reader in turn:
 * GPT at 512-byte then 4096-byte blocks, a bare container, then MBR. The first layout found wins,
 * a failed read in a GPT or MBR probe ends detection with its error, and a source none of them
 * recognise gives an empty map marked unknown.
 */
#include "vandrel/block/partition_map.h"

#include "partition_map_internal.h"
#include "vandrel/host/try.h"

namespace vandrel::block {

std::string_view scheme_text(PartitionScheme scheme) {
  switch (scheme) {
    case PartitionScheme::gpt:
      return "gpt";
    case PartitionScheme::mbr:
      return "mbr";
    case PartitionScheme::raw_apfs:
      return "raw-apfs";
    case PartitionScheme::unknown:
      return "unknown";
  }
  // Reached only for a scheme value outside the listed enumerators.
  return "unknown";
}

BlockResult<PartitionMap> detect_partitions(const SharedReader& reader) {
  constexpr std::uint32_t kGptBlockSizes[] = {512, 4096};
  for (const std::uint32_t block_size : kGptBlockSizes) {
    auto gpt = VANDREL_TRY(partition_internal::read_gpt(*reader, block_size));
    if (gpt) return std::move(*gpt);
  }
  if (auto bare = partition_internal::read_bare_container(*reader)) return std::move(*bare);
  auto mbr = VANDREL_TRY(partition_internal::read_mbr(*reader));
  if (mbr) return std::move(*mbr);
  return PartitionMap{.scheme = PartitionScheme::unknown,
                      .sector_size = reader->sector_size(),
                      .disk_guid = std::nullopt,
                      .total_size_bytes = reader->size(),
                      .partitions = {}};
}

}  // namespace vandrel::block
