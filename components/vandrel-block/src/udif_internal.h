#pragma once

#include <cstdint>
#include <vector>

#include "vandrel/block/block_error.h"
#include "vandrel/block/block_reader.h"
#include "vandrel/block/udif.h"

namespace vandrel::block::udif_internal {

struct UdifLayout {
  std::vector<MishChunk> chunks;  // sorted by out_offset, not overlapping
  std::uint64_t size = 0;         // byte length of the disk
};

// Reads the trailer, the property list and every chunk table of an image.
[[nodiscard]] BlockResult<UdifLayout> read_udif_layout(const BlockReader& image);

}  // namespace vandrel::block::udif_internal
