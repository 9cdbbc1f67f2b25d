#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/format/nx_superblock.h"

namespace vandrel::core {

struct CheckpointChoice {
  std::vector<CheckpointInfo> checkpoints;  // newest first, none marked yet
  // The copies that pass their checksum, best first: newest xid first, and
  // among equal xids the one met later in the scan (a ring copy before
  // block 0). The open takes the first whose object map opens.
  std::vector<NxSuperblock> candidates;
};

// Scans the descriptor area that block 0 names for superblock copies (block 0
// included) and ranks the valid ones. Fails only when no copy passes its
// checksum.
[[nodiscard]] ApfsResult<CheckpointChoice> choose_checkpoint(const block::BlockReader& reader,
                                                             const NxSuperblock& block_zero, bool block_zero_valid,
                                                             std::uint64_t block_size);

// Marks the list entry of the copy in use as the latest.
void mark_latest(std::vector<CheckpointInfo>& checkpoints, const NxSuperblock& chosen);

// The space manager's free-block count of the chosen checkpoint, or nothing
// when any step on the way fails.
[[nodiscard]] std::optional<std::uint64_t> find_free_block_count(const block::BlockReader& reader,
                                                                 const NxSuperblock& chosen);

}  // namespace vandrel::core
