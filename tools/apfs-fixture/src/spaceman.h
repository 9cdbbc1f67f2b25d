#pragma once

// The space manager: the free-block count, one bitmap block per chunk of
// 32768 blocks, the chunk-info block that lists them, and the internal pool
// they live in, laid out at the end of the used area.

#include <cstdint>
#include <expected>
#include <string>

#include "image.h"

namespace vandrel::fixture {

struct SpacemanLayout {
  std::uint64_t block_count = 0;
  std::uint64_t chunk_count = 0;
  std::uint64_t ip_bitmap_base = 0;  // ring of internal-pool bitmaps
  std::uint64_t ip_base = 0;         // chunk bitmaps, then the chunk-info block
  std::uint64_t ip_blocks = 0;
  std::uint64_t used_end = 0;  // every block below it is in use
  std::uint64_t free_count = 0;
};

// Allocates the internal pool after everything allocated so far, fixes the
// container's block count (used blocks plus `free_blocks`, at least
// `least_blocks`) and writes the
// bitmaps and the chunk-info block.
[[nodiscard]] std::expected<SpacemanLayout, std::string> lay_out_spaceman(Image& image, std::uint64_t free_blocks,
                                                                          std::uint64_t least_blocks,
                                                                          std::uint64_t xid);

// One checkpoint's copy of the spaceman_phys_t.
void write_spaceman(host::MutableBytes block, const SpacemanLayout& layout, std::uint64_t oid, std::uint64_t xid,
                    std::uint64_t ip_free_queue_oid, std::uint64_t main_free_queue_oid);

}  // namespace vandrel::fixture
