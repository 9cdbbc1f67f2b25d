#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/format/nx_superblock.h"

namespace vandrel::core {

struct CheckpointChoice {
  std::vector<CheckpointInfo> checkpoints;  // newest first, the chosen one marked
  NxSuperblock chosen;
};

// Scans the descriptor area that block 0 names for superblock copies and
// chooses the newest valid one (block 0 included). Fails only when no copy
// passes its checksum.
[[nodiscard]] ApfsResult<CheckpointChoice> choose_checkpoint(const block::BlockReader& reader,
                                                             const NxSuperblock& block_zero, bool block_zero_valid,
                                                             std::uint64_t block_size);

// The space manager's free-block count of the chosen checkpoint, or nothing
// when any step on the way fails.
[[nodiscard]] std::optional<std::uint64_t> find_free_block_count(const block::BlockReader& reader,
                                                                  const NxSuperblock& chosen);

}  // namespace vandrel::core
