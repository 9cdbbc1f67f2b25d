#include "vandrel/core/format/btree_node.h"

#include <algorithm>
#include <utility>

#include "vandrel/core/format/checksum.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

using host::load_le;

BTreeInfo decode_btree_info(host::Bytes block) {
  const std::size_t base = block.size() - BTreeNode::kInfoSize;
  return BTreeInfo{.flags = load_le<std::uint32_t>(block, base + 0x00),
                   .node_size = load_le<std::uint32_t>(block, base + 0x04),
                   .key_size = load_le<std::uint32_t>(block, base + 0x08),
                   .value_size = load_le<std::uint32_t>(block, base + 0x0c),
                   .key_count = load_le<std::uint64_t>(block, base + 0x18),
                   .node_count = load_le<std::uint64_t>(block, base + 0x20)};
}

}  // namespace

ApfsResult<BTreeNode> BTreeNode::parse(host::Buffer bytes, std::uint64_t block_number, bool verify_checksum) {
  if (bytes.size() < kMinSize) return corrupt("B-tree node block too small");
  return parse(std::make_shared<const host::Buffer>(std::move(bytes)), block_number, verify_checksum);
}

ApfsResult<BTreeNode> BTreeNode::parse(std::shared_ptr<const host::Buffer> shared, std::uint64_t block_number,
                                       bool verify_checksum) {
  const host::Bytes bytes(*shared);
  if (bytes.size() < kMinSize) return corrupt("B-tree node block too small");
  if (verify_checksum) VANDREL_TRY_VOID(verify_block_checksum(block_number, bytes));
  BTreeNode node;
  node.address_ = block_number;
  node.header_ = VANDREL_TRY(decode_object_header(bytes));
  node.flags_ = load_le<std::uint16_t>(bytes, 0x20);
  node.level_ = load_le<std::uint16_t>(bytes, 0x22);
  node.key_count_ = load_le<std::uint32_t>(bytes, 0x24);
  node.toc_offset_ = load_le<std::uint16_t>(bytes, 0x28);
  node.toc_length_ = load_le<std::uint16_t>(bytes, 0x2a);
  if (node.is_root()) node.info_ = decode_btree_info(bytes);
  // Every key has a slot in the table of contents, which lies inside the
  // block: a count that cannot fit is damage, whatever else the node holds,
  // and bounds every loop over the entries by the block's size.
  const std::uint64_t slot = node.is_fixed_kv() ? 4 : 8;
  const std::uint64_t room = (bytes.size() - kDataStart) / slot;
  if (node.key_count_ > room)
    return corrupt("B-tree node at block {:#x} claims {} keys, but no more than {} fit in it", block_number,
                   node.key_count_, room);
  node.bytes_ = std::move(shared);
  return node;
}

ApfsResult<BTreeEntry> BTreeNode::entry(std::uint32_t index, const BTreeInfo& info) const {
  if (index >= key_count_) return corrupt("B-tree index {} out of range (nkeys={})", index, key_count_);
  // All arithmetic in 64 bits: every term is at most 2^32 and the node is at
  // most a block, so nothing here can wrap.
  const host::Bytes all(*bytes_);
  const std::uint64_t length = all.size();
  const std::uint64_t toc = kDataStart + std::uint64_t{toc_offset_};
  const std::uint64_t key_area = toc + toc_length_;
  const std::uint64_t value_end = is_root() ? length - kInfoSize : length;
  std::uint64_t key_offset = 0;
  std::uint64_t key_length = 0;
  std::uint64_t value_offset = 0;
  std::uint64_t value_length = 0;
  if (is_fixed_kv()) {
    const std::uint64_t slot = toc + 4 * std::uint64_t{index};
    if (slot + 4 > length) return corrupt("Fixed-KV TOC out of bounds");
    key_offset = load_le<std::uint16_t>(all, slot);
    value_offset = load_le<std::uint16_t>(all, slot + 2);
    if (value_offset > value_end) return corrupt("Fixed-KV value offset underflow");
    key_length = info.key_size;
    value_length = is_leaf() ? std::uint64_t{info.value_size} : kChildPointerSize;
    if (key_area + key_offset + key_length > length || value_end - value_offset + value_length > value_end)
      return corrupt("Fixed-KV entry slice out of bounds");
  } else {
    const std::uint64_t slot = toc + 8 * std::uint64_t{index};
    if (slot + 8 > length) return corrupt("Variable-KV TOC out of bounds");
    key_offset = load_le<std::uint16_t>(all, slot);
    key_length = load_le<std::uint16_t>(all, slot + 2);
    value_offset = load_le<std::uint16_t>(all, slot + 4);
    value_length = load_le<std::uint16_t>(all, slot + 6);
    if (value_offset > value_end) return corrupt("Variable-KV value offset underflow");
    if (key_area + key_offset + key_length > length || value_end - value_offset + value_length > value_end)
      return corrupt("Variable-KV entry slice out of bounds");
  }
  return BTreeEntry{.key = all.subspan(key_area + key_offset, key_length),
                    .value = all.subspan(value_end - value_offset, value_length)};
}

namespace {

constexpr std::uint32_t kTypeBtree = 0x2;
constexpr std::uint32_t kTypeBtreeNode = 0x3;

std::string_view tree_name(TreeKind tree) {
  switch (tree) {
    case TreeKind::object_map:
      return "object map";
    case TreeKind::file_system:
      return "file-system";
    case TreeKind::snapshot_metadata:
      return "snapshot metadata";
    case TreeKind::file_extent:
      return "file-extent";
  }
  return "unknown";
}

}  // namespace

ApfsResult<void> check_node_identity(const BTreeNode& node, std::uint64_t oid, TreeKind tree, std::uint64_t max_xid) {
  const ObjectHeader& header = node.header();
  if (header.oid != oid)
    return corrupt("B-tree node at block {:#x} holds object {:#x}, not object {:#x}", node.address(), header.oid, oid);
  const std::uint32_t type = header.type & kObjectTypeMask;
  if ((type != kTypeBtree && type != kTypeBtreeNode) || header.subtype != std::to_underlying(tree))
    return corrupt("B-tree node at block {:#x} has type {:#x} and subtype {:#x}, not a node of a {} tree",
                   node.address(), type, header.subtype, tree_name(tree));
  if (header.xid > max_xid)
    return corrupt("B-tree node at block {:#x} is from transaction {}, newer than the {} being read", node.address(),
                   header.xid, max_xid);
  return {};
}

ApfsResult<void> check_fs_key_order(const BTreeNode& node) {
  if (node.is_fixed_kv()) return {};
  constexpr std::uint64_t kOidMask = 0x0fffffffffffffff;
  std::pair<std::uint64_t, std::uint64_t> previous{0, 0};
  // A damaged count may claim billions of entries; no more than this many
  // table slots of 8 bytes fit in the block.
  const auto count = static_cast<std::uint32_t>(std::min<std::uint64_t>(node.key_count(), node.bytes().size() / 8));
  for (std::uint32_t index = 0; index < count; ++index) {
    const auto entry = node.entry(index, BTreeInfo{});
    if (!entry || entry->key.size() < 8) continue;
    const auto word = load_le<std::uint64_t>(entry->key, 0);
    const std::pair<std::uint64_t, std::uint64_t> key{word & kOidMask, word >> 60};
    if (key < previous)
      return corrupt("B-tree node at block {:#x}: key {} (object {:#x}, type {}) sorts before the one in front of it",
                     node.address(), index, key.first, key.second);
    previous = key;
  }
  return {};
}

}  // namespace vandrel::core
