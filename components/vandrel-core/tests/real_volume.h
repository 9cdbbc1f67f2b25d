/*
 * Opens a container image through a caching block reader, and takes the newest valid superblock
 * copy found in the scanned area, or block 0 if none passes. It then follows the container object
 * map to the first volume's superblock and that volume's own object map. RealVolume keeps what
 * later tree reads need: loader resolves a virtual oid through the volume map at the chosen xid
 * and parses the block as a node, and records scans the file-system tree from its root. Every
 * failed step yields nullopt rather than an error.
 */
#pragma once
// The least walk from a real container image to its first volume's
// file-system tree: newest valid superblock copy, container object map,
// volume superblock, volume object map. Enough to read records from real
// images with the tree code alone.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "vandrel/block/file_reader.h"
#include "vandrel/block/page_cache.h"
#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/core/format/omap.h"

namespace vandrel::core::test {

struct RealVolume {
  block::SharedReader reader;
  std::uint64_t block_size = 0;
  std::uint64_t xid = 0;
  std::uint64_t superblock_block = 0;  // physical block of the volume superblock
  std::uint64_t incompatible_features = 0;
  std::uint64_t root_tree_oid = 0;
  std::shared_ptr<Omap> omap;

  NodeLoader loader() const {
    // The lambda captures this, so the RealVolume must outlive every loader taken from it.
    return [this](std::uint64_t oid) -> ApfsResult<BTreeNode> {
      const std::uint64_t paddr = VANDREL_TRY(omap->lookup(oid, xid));
      host::Buffer block = VANDREL_TRY(read_metadata_block(*reader, paddr, block_size));
      return BTreeNode::parse(std::move(block), paddr, true);
    };
  }
  ApfsResult<std::vector<RawRecord>> records(std::uint64_t oid, RecordType type) const {
    const BTreeNode root = VANDREL_TRY(loader()(root_tree_oid));
    return scan_records(root, loader(), oid, type);
  }
};

inline std::optional<RealVolume> open_real_volume(const std::filesystem::path& image) {
  auto file = block::FileBlockReader::open(image);
  if (!file) return std::nullopt;
  RealVolume volume;
  volume.reader = block::CachedBlockReader::create(*file);
  auto zero = volume.reader->read_vec(0, 4096);
  if (!zero) return std::nullopt;
  // The block size read from block 0 applies to every later metadata read.
  volume.block_size = host::load_le<std::uint32_t>(*zero, 36);
  host::Buffer best = *zero;
  const std::uint64_t base = host::load_le<std::uint64_t>(*zero, 112);
  // Only the low 31 bits of the u32 at offset 104 give the count of blocks scanned, starting from
  // the address at offset 112.
  const std::uint32_t count = host::load_le<std::uint32_t>(*zero, 104) & 0x7fffffff;
  for (std::uint64_t i = 0; i < count; ++i) {
    auto block = read_metadata_block(*volume.reader, base + i, volume.block_size);
    // A block is skipped if it cannot be read, fails its checksum, or has a low 16 type bits value
    // other than 1.
    if (!block || !block_checksum_valid(*block) || (host::load_le<std::uint32_t>(*block, 24) & 0xffff) != 1) continue;
    // The >= comparison lets a later copy replace an earlier one with an equal xid. Because best
    // starts as block 0, block 0 is used when no scanned copy qualifies.
    if (host::load_le<std::uint64_t>(*block, 16) >= host::load_le<std::uint64_t>(best, 16)) best = *block;
  }
  volume.xid = host::load_le<std::uint64_t>(best, 16);
  auto container_omap = Omap::open(volume.reader, volume.block_size, host::load_le<std::uint64_t>(best, 160));
  if (!container_omap) return std::nullopt;
  // Looks up the volume's oid, read from offset 184 of the chosen superblock, at that superblock's
  // xid.
  auto paddr = (*container_omap)->lookup(host::load_le<std::uint64_t>(best, 184), volume.xid);
  if (!paddr) return std::nullopt;
  volume.superblock_block = *paddr;
  auto superblock = read_metadata_block(*volume.reader, *paddr, volume.block_size);
  if (!superblock) return std::nullopt;
  volume.incompatible_features = host::load_le<std::uint64_t>(*superblock, 56);
  volume.root_tree_oid = host::load_le<std::uint64_t>(*superblock, 136);
  auto omap = Omap::open(volume.reader, volume.block_size, host::load_le<std::uint64_t>(*superblock, 128));
  if (!omap) return std::nullopt;
  volume.omap = *omap;
  return volume;
}

}  // namespace vandrel::core::test
