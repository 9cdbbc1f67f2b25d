#pragma once
// Builders of small B-tree nodes and object maps as bytes, for tests that
// need a tree shaped a particular way (or damaged a particular way).

#include <cstdint>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "vandrel/core/format/btree_node.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/host/bytes.h"

// Specs name only the fields a test cares about.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace vandrel::core::test {

using host::Buffer;

inline Buffer bytes_of(std::initializer_list<std::uint64_t> words) {
  Buffer out(words.size() * 8);
  std::size_t at = 0;
  for (const std::uint64_t word : words) {
    host::store_le<std::uint64_t>(out, at, word);
    at += 8;
  }
  return out;
}

inline void seal(Buffer& block) { host::store_le<std::uint64_t>(block, 0, compute_block_checksum(block)); }

struct NodeSpec {
  std::uint64_t oid = 0x400;
  std::uint64_t xid = 1;
  std::uint32_t type = 0x3;  // B-tree root; 0x3 node for the rest
  // The tree the node belongs to; 0 means an object map for fixed-size
  // entries and a file-system tree otherwise.
  std::uint32_t subtype = 0;
  std::uint16_t flags = 0;
  std::uint16_t level = 0;
  std::vector<std::pair<Buffer, Buffer>> entries;
  std::optional<BTreeInfo> info;  // written when the root flag is set
  std::size_t size = 4096;
  bool sealed = true;
};

// Table of contents right after the header, keys after it, values packed
// backwards from the end of the value area.
inline Buffer build_node(const NodeSpec& spec) {
  Buffer block(spec.size);
  host::store_le<std::uint64_t>(block, 0x08, spec.oid);
  host::store_le<std::uint64_t>(block, 0x10, spec.xid);
  host::store_le<std::uint32_t>(block, 0x18, spec.type);
  const bool fixed_kv = (spec.flags & BTreeNode::kFlagFixedKv) != 0;
  host::store_le<std::uint32_t>(block, 0x1c, spec.subtype != 0 ? spec.subtype : fixed_kv ? 0x0b : 0x0e);
  host::store_le<std::uint16_t>(block, 0x20, spec.flags);
  host::store_le<std::uint16_t>(block, 0x22, spec.level);
  host::store_le<std::uint32_t>(block, 0x24, static_cast<std::uint32_t>(spec.entries.size()));
  const bool fixed = (spec.flags & BTreeNode::kFlagFixedKv) != 0;
  const bool root = (spec.flags & BTreeNode::kFlagRoot) != 0;
  const std::size_t slot_size = fixed ? 4 : 8;
  const std::size_t toc_length = slot_size * spec.entries.size();
  host::store_le<std::uint16_t>(block, 0x28, 0);
  host::store_le<std::uint16_t>(block, 0x2a, static_cast<std::uint16_t>(toc_length));
  const std::size_t key_area = BTreeNode::kDataStart + toc_length;
  const std::size_t value_end = root ? spec.size - BTreeNode::kInfoSize : spec.size;
  std::size_t key_at = 0;
  std::size_t value_back = 0;
  for (std::size_t i = 0; i < spec.entries.size(); ++i) {
    const auto& [key, value] = spec.entries[i];
    std::copy(key.begin(), key.end(), block.begin() + static_cast<std::ptrdiff_t>(key_area + key_at));
    value_back += value.size();
    std::copy(value.begin(), value.end(), block.begin() + static_cast<std::ptrdiff_t>(value_end - value_back));
    const std::size_t slot = BTreeNode::kDataStart + slot_size * i;
    if (fixed) {
      host::store_le<std::uint16_t>(block, slot, static_cast<std::uint16_t>(key_at));
      host::store_le<std::uint16_t>(block, slot + 2, static_cast<std::uint16_t>(value_back));
    } else {
      host::store_le<std::uint16_t>(block, slot, static_cast<std::uint16_t>(key_at));
      host::store_le<std::uint16_t>(block, slot + 2, static_cast<std::uint16_t>(key.size()));
      host::store_le<std::uint16_t>(block, slot + 4, static_cast<std::uint16_t>(value_back));
      host::store_le<std::uint16_t>(block, slot + 6, static_cast<std::uint16_t>(value.size()));
    }
    key_at += key.size();
  }
  if (root && spec.info) {
    const std::size_t base = spec.size - BTreeNode::kInfoSize;
    host::store_le<std::uint32_t>(block, base + 0x00, spec.info->flags);
    host::store_le<std::uint32_t>(block, base + 0x04, spec.info->node_size);
    host::store_le<std::uint32_t>(block, base + 0x08, spec.info->key_size);
    host::store_le<std::uint32_t>(block, base + 0x0c, spec.info->value_size);
    host::store_le<std::uint64_t>(block, base + 0x18, spec.info->key_count);
    host::store_le<std::uint64_t>(block, base + 0x20, spec.info->node_count);
  }
  if (spec.sealed) seal(block);
  return block;
}

// The tree information of an object map: 16-byte keys and values.
inline BTreeInfo omap_info() { return BTreeInfo{.flags = 0x7, .node_size = 4096, .key_size = 16, .value_size = 16}; }

// An object-map leaf entry (oid, xid) -> paddr.
inline std::pair<Buffer, Buffer> omap_leaf(std::uint64_t oid, std::uint64_t xid, std::uint64_t paddr) {
  return {bytes_of({oid, xid}), bytes_of({std::uint64_t{4096} << 32, paddr})};
}
// An object-map index entry (oid, xid) -> child block.
inline std::pair<Buffer, Buffer> omap_index(std::uint64_t oid, std::uint64_t xid, std::uint64_t child) {
  return {bytes_of({oid, xid}), bytes_of({child})};
}

// An omap_phys_t block whose tree root is at `tree`.
inline Buffer build_omap_block(std::uint64_t tree, std::size_t size = 4096) {
  Buffer block(size);
  host::store_le<std::uint64_t>(block, 0x08, 0x400);
  host::store_le<std::uint64_t>(block, 0x10, 1);
  host::store_le<std::uint32_t>(block, 0x18, 0x4000000b);
  host::store_le<std::uint64_t>(block, 0x30, tree);
  seal(block);
  return block;
}

// A file-system tree key: oid and type, then `rest`.
inline Buffer fs_key(std::uint64_t oid, std::uint8_t type, Buffer rest = {}) {
  Buffer key = bytes_of({oid | (std::uint64_t{type} << 60)});
  key.insert(key.end(), rest.begin(), rest.end());
  return key;
}

// The root node of an object map with one entry: `oid` at transaction 1 lives
// in block `paddr`.
inline Buffer single_entry_omap_root(std::uint64_t oid, std::uint64_t paddr) {
  return build_node(NodeSpec{.flags = BTreeNode::kFlagRoot | BTreeNode::kFlagLeaf | BTreeNode::kFlagFixedKv,
                             .entries = {omap_leaf(oid, 1, paddr)},
                             .info = omap_info()});
}

// The bytes of a volume superblock with its object map in block `omap_block`,
// its file-system tree rooted at virtual `root_oid`, and the given flags.
inline Buffer volume_superblock_bytes(std::uint64_t omap_block, std::uint64_t root_oid, std::uint64_t fs_flags = 0) {
  Buffer sb(4096);
  const char magic[] = {'A', 'P', 'S', 'B'};
  std::memcpy(sb.data() + 0x20, magic, sizeof magic);
  host::store_le<std::uint64_t>(sb, 0x80, omap_block);
  host::store_le<std::uint64_t>(sb, 0x88, root_oid);
  host::store_le<std::uint64_t>(sb, 0x108, fs_flags);
  return sb;
}

// An image of `count` blocks of 4096 bytes with the given blocks placed.
// Object-map nodes are physical objects named by their address: each placed
// one gets its address as its id (and is resealed when it was sealed).
inline Buffer build_image(std::size_t count, const std::vector<std::pair<std::size_t, Buffer>>& blocks) {
  Buffer image(count * 4096);
  for (const auto& [index, placed] : blocks) {
    Buffer block = placed;
    const auto type = block.size() >= 32 ? host::load_le<std::uint32_t>(block, 0x18) & 0xffff : 0;
    if ((type == 2 || type == 3) && host::load_le<std::uint32_t>(block, 0x1c) == 0x0b) {
      const bool sealed = block_checksum_valid(block);
      host::store_le<std::uint64_t>(block, 0x08, index);
      if (sealed) seal(block);
    }
    std::copy(block.begin(), block.end(), image.begin() + static_cast<std::ptrdiff_t>(index * 4096));
  }
  return image;
}

}  // namespace vandrel::core::test
