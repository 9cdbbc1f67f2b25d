#include "spaceman.h"

#include <fmt/format.h>

#include <algorithm>

#include "object.h"

namespace vandrel::fixture {
namespace {

constexpr std::uint64_t kBlocksPerChunk = kBlockSize * 8;
constexpr std::uint32_t kChunksPerCib = (kBlockSize - 0x28) / 32;
constexpr std::uint32_t kCibsPerCab = (kBlockSize - 0x28) / 8;
constexpr std::uint64_t kIpBitmapBlocks = 16;
constexpr std::uint32_t kAddrOffset = 0x180;

std::uint64_t chunks_for(std::uint64_t blocks) { return (blocks + kBlocksPerChunk - 1) / kBlocksPerChunk; }
std::uint64_t ip_blocks_for(std::uint64_t chunks) { return (chunks + 1) * 3; }

// The most nodes the main free queue may grow to, a function of the size.
// The checker expects a function of the block count whose exact form is not
// published; this fit matches it on every size sampled but some of the
// smallest (around 8000 blocks).
std::uint16_t main_free_queue_node_limit(std::uint64_t blocks) {
  constexpr std::uint64_t kBlocksPerGiB = (1ULL << 30) / kBlockSize;
  const std::uint64_t per_node = blocks > kBlocksPerGiB ? 2270 : 4520;
  return static_cast<std::uint16_t>(std::clamp<std::uint64_t>((blocks + per_node - 1) / per_node, 1, 0xffff));
}

void set_bit(host::MutableBytes bitmap, std::uint64_t bit) {
  bitmap[bit / 8] |= std::byte{static_cast<unsigned char>(1u << (bit % 8))};
}

}  // namespace

std::expected<SpacemanLayout, std::string> lay_out_spaceman(Image& image, std::uint64_t free_blocks,
                                                            std::uint64_t least_blocks, std::uint64_t xid) {
  SpacemanLayout layout;
  const std::uint64_t start = image.allocated_end();
  // The pool's size depends on the chunk count, which depends on the total.
  std::uint64_t chunks = 1;
  for (int round = 0; round < 8; ++round) {
    const std::uint64_t total = std::max(start + kIpBitmapBlocks + ip_blocks_for(chunks) + free_blocks, least_blocks);
    const std::uint64_t needed = chunks_for(total);
    if (needed == chunks) break;
    chunks = needed;
  }
  if (chunks > kChunksPerCib)
    return std::unexpected(fmt::format("container too large for one chunk-info block ({} chunks)", chunks));
  layout.chunk_count = chunks;
  layout.ip_blocks = ip_blocks_for(chunks);
  layout.ip_bitmap_base = image.allocate(kIpBitmapBlocks);
  layout.ip_base = image.allocate(layout.ip_blocks);
  layout.used_end = image.allocated_end();
  layout.block_count = std::max(layout.used_end + free_blocks, least_blocks);
  layout.free_count = layout.block_count - layout.used_end + image.skipped_blocks();
  image.set_block_count(layout.block_count);

  // Chunk bitmaps: a set bit is a block in use; everything below used_end is.
  for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
    auto bitmap = image.block(layout.ip_base + chunk);
    const std::uint64_t first = chunk * kBlocksPerChunk;
    for (std::uint64_t b = first; b < std::min(layout.used_end, first + kBlocksPerChunk); ++b)
      if (image.in_use(b)) set_bit(bitmap, b - first);
  }
  const std::uint64_t cib_paddr = layout.ip_base + chunks;
  auto cib = image.block(cib_paddr);
  put_object_header(cib, cib_paddr, xid, kObjPhysical | kTypeSpacemanCib, 0);
  host::store_le<std::uint32_t>(cib, 0x20, 0);  // index
  host::store_le<std::uint32_t>(cib, 0x24, static_cast<std::uint32_t>(chunks));
  for (std::uint64_t chunk = 0; chunk < chunks; ++chunk) {
    const std::size_t at = 0x28 + 32 * chunk;
    const std::uint64_t first = chunk * kBlocksPerChunk;
    const std::uint64_t blocks = std::min(kBlocksPerChunk, layout.block_count - first);
    std::uint64_t used = 0;
    for (std::uint64_t b = first; b < std::min(layout.used_end, first + blocks); ++b) used += image.in_use(b) ? 1 : 0;
    host::store_le<std::uint64_t>(cib, at, xid);
    host::store_le<std::uint64_t>(cib, at + 8, first);
    host::store_le<std::uint32_t>(cib, at + 16, static_cast<std::uint32_t>(blocks));
    host::store_le<std::uint32_t>(cib, at + 20, static_cast<std::uint32_t>(blocks - used));
    host::store_le<std::uint64_t>(cib, at + 24, layout.ip_base + chunk);
  }
  seal_object(cib);

  // The first internal-pool bitmap marks the pool blocks in use.
  auto ip_bitmap = image.block(layout.ip_bitmap_base);
  for (std::uint64_t b = 0; b <= chunks; ++b) set_bit(ip_bitmap, b);
  return layout;
}

void write_spaceman(host::MutableBytes block, const SpacemanLayout& layout, std::uint64_t oid, std::uint64_t xid,
                    std::uint64_t ip_free_queue_oid, std::uint64_t main_free_queue_oid) {
  put_object_header(block, oid, xid, kObjEphemeral | kTypeSpaceman, 0);
  host::store_le<std::uint32_t>(block, 0x20, kBlockSize);
  host::store_le<std::uint32_t>(block, 0x24, static_cast<std::uint32_t>(kBlocksPerChunk));
  host::store_le<std::uint32_t>(block, 0x28, kChunksPerCib);
  host::store_le<std::uint32_t>(block, 0x2c, kCibsPerCab);
  // Main device.
  host::store_le<std::uint64_t>(block, 0x30, layout.block_count);
  host::store_le<std::uint64_t>(block, 0x38, layout.chunk_count);
  host::store_le<std::uint32_t>(block, 0x40, 1);  // chunk-info blocks
  host::store_le<std::uint32_t>(block, 0x44, 0);  // chunk-info address blocks
  host::store_le<std::uint64_t>(block, 0x48, layout.free_count);
  host::store_le<std::uint32_t>(block, 0x50, kAddrOffset);
  // The second device has no blocks; its address list would follow ours.
  host::store_le<std::uint32_t>(block, 0x80, kAddrOffset + 8);
  // Internal pool.
  host::store_le<std::uint32_t>(block, 0x90, 0);   // flags
  host::store_le<std::uint32_t>(block, 0x94, 16);  // bitmap transaction multiplier
  host::store_le<std::uint64_t>(block, 0x98, layout.ip_blocks);
  host::store_le<std::uint32_t>(block, 0xa0, 1);  // bitmap size in blocks
  host::store_le<std::uint32_t>(block, 0xa4, static_cast<std::uint32_t>(kIpBitmapBlocks));
  host::store_le<std::uint64_t>(block, 0xa8, layout.ip_bitmap_base);
  host::store_le<std::uint64_t>(block, 0xb0, layout.ip_base);
  // Free queues: internal pool and main device, both empty.
  host::store_le<std::uint64_t>(block, 0xd0, ip_free_queue_oid);
  host::store_le<std::uint16_t>(block, 0xe0, 1);
  host::store_le<std::uint64_t>(block, 0xf8, main_free_queue_oid);
  host::store_le<std::uint16_t>(block, 0x108, main_free_queue_node_limit(layout.block_count));
  // Ring of internal-pool bitmaps: slot 0 in use, the rest chained free.
  host::store_le<std::uint16_t>(block, 0x140, 1);
  host::store_le<std::uint16_t>(block, 0x142, static_cast<std::uint16_t>(kIpBitmapBlocks - 1));
  host::store_le<std::uint32_t>(block, 0x144, 0x150);
  host::store_le<std::uint32_t>(block, 0x148, 0x158);
  host::store_le<std::uint32_t>(block, 0x14c, 0x160);
  host::store_le<std::uint64_t>(block, 0x150, xid);
  host::store_le<std::uint16_t>(block, 0x158, 0);
  for (std::uint64_t i = 0; i < kIpBitmapBlocks; ++i) {
    const bool chained = i != 0 && i != kIpBitmapBlocks - 1;
    host::store_le<std::uint16_t>(block, 0x160 + 2 * i, chained ? static_cast<std::uint16_t>(i + 1) : 0xffff);
  }
  host::store_le<std::uint64_t>(block, kAddrOffset, layout.ip_base + layout.chunk_count);
  seal_object(block);
}

}  // namespace vandrel::fixture
