#pragma once

#include <cstdint>
#include <optional>

#include "vandrel/block/partition_map.h"

// The readers of each partition layout; detect_partitions tries them in turn.
// Each returns nothing when its layout is not there (or is malformed) and an
// error only when a read it needs fails.
namespace vandrel::block::partition_internal {

// Whether a container superblock's magic sits at `offset`. A source too short
// to hold it is not read, and a failed read only means "not APFS": the probe
// decides a label, it must not make detection fail.
[[nodiscard]] bool probe_apfs(const BlockReader& reader, std::uint64_t offset);

// The map of a GPT found with `block_size`-byte blocks.
[[nodiscard]] BlockResult<std::optional<PartitionMap>> read_gpt(const BlockReader& reader, std::uint32_t block_size);

// A source that starts with a container superblock.
[[nodiscard]] std::optional<PartitionMap> read_bare_container(const BlockReader& reader);

// A classic MBR table with at least one used, non-protective slot.
[[nodiscard]] BlockResult<std::optional<PartitionMap>> read_mbr(const BlockReader& reader);

}  // namespace vandrel::block::partition_internal
