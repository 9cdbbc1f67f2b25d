/*
 * Writes a B-tree into image blocks from records already in key order, building from the leaves
 * up. Each pass over `build_btree`'s loop takes the current level's entries and stops if they all
 * fit in one root node. Otherwise it packs them greedily into non-root nodes and turns each node's
 * first key and object id into an entry for the level above. `write_node` lays out one node: table
 * of contents after the header, keys growing up from it, values growing down from the end.
 * `write_info` fills the root's trailing info area from `Stats`.
 */
#include "btree.h"

#include <algorithm>
#include <cstdint>
#include <deque>

#include "object.h"

namespace vandrel::fixture {
namespace {

// Node header size: the table of contents starts at this offset.
constexpr std::size_t kHeaderEnd = 56;
// Bytes the root reserves at the end of its block for the tree info that `write_info` writes.
constexpr std::size_t kInfoSize = 40;
constexpr std::uint16_t kNodeRoot = 1;
constexpr std::uint16_t kNodeLeaf = 2;
constexpr std::uint16_t kNodeFixed = 4;

// `key` points either into the caller's records (leaf level) or into `owned_keys` (index levels),
// so it must not outlive either.
struct Entry {
  const host::Buffer* key;
  host::Buffer value;  // copied so that index levels can own theirs
};

// Totals for the root's info area: longest sizes over all records, record count and nodes written.
struct Stats {
  std::uint32_t longest_key = 0;
  std::uint32_t longest_value = 0;
  std::uint64_t key_count = 0;
  std::uint64_t node_count = 0;
};

// Bytes of key and value, without the table-of-contents entry.
std::size_t kv_bytes(const TreeShape& shape, const Entry& entry, bool leaf) {
  // Index entries in a fixed layout always carry an 8-byte child id, whatever the leaf value size.
  if (shape.fixed_kv) return shape.key_size + (leaf ? shape.value_size : 8);
  return entry.key->size() + entry.value.size();
}

// The table of contents is sized as the format's own writers size it: in
// steps of eight entries, and for fixed-size entries as large as the most
// entries the node could ever hold.
std::size_t toc_bytes(const TreeShape& shape, std::size_t count, bool leaf, bool root) {
  // Example, variable layout: 3 entries round to 8 slots of 8 bytes, 64 bytes; 0 entries still
  // count as 1, also 64. Fixed layout, if room were 4000 with 16-byte keys and 8-byte values: 4000
  // / 28 = 142, rounded to 144 slots of 4 bytes, 576 bytes.
  const auto round8 = [](std::size_t n) { return (n + 7) / 8 * 8; };
  if (shape.fixed_kv) {
    const std::size_t room = kBlockSize - kHeaderEnd - (root ? kInfoSize : 0);
    const std::size_t most = room / (4 + shape.key_size + (leaf ? shape.value_size : 8));
    return std::max(round8(most), round8(count)) * 4;
  }
  return round8(std::max<std::size_t>(count, 1)) * 8;
}

// The root loses `kInfoSize` of room to the info area. `toc <= room` is checked first so `room -
// toc` cannot wrap around.
bool node_fits(const TreeShape& shape, std::size_t count, std::size_t kv, bool leaf, bool root) {
  const std::size_t room = kBlockSize - kHeaderEnd - (root ? kInfoSize : 0);
  const std::size_t toc = toc_bytes(shape, count, leaf, root);
  return toc <= room && kv <= room - toc;
}

// Writes entries [from, to) into one node. Key offsets in the table are relative to the end of the
// table. Value offsets count back from `value_end`, which stops short of the info area in a root.
void write_node(host::MutableBytes block, const TreeShape& shape, const std::vector<Entry>& entries, std::size_t from,
                std::size_t to, bool leaf, bool root, std::uint16_t level, NodePlace place, std::uint64_t xid) {
  const std::uint32_t type = shape.storage | (root ? kTypeBtree : kTypeBtreeNode);
  put_object_header(block, place.oid, xid, type, shape.subtype);
  std::uint16_t flags = 0;
  if (root) flags |= kNodeRoot;
  if (leaf) flags |= kNodeLeaf;
  if (shape.fixed_kv) flags |= kNodeFixed;
  // Count is truncated to 32 bits; the table and offsets below are 16-bit, so callers only pass
  // ranges that `node_fits` accepted.
  const auto count = static_cast<std::uint32_t>(to - from);
  const std::size_t toc_entry = shape.fixed_kv ? 4 : 8;
  const std::size_t toc_length = toc_bytes(shape, count, leaf, root);
  host::store_le<std::uint16_t>(block, 0x20, flags);
  host::store_le<std::uint16_t>(block, 0x22, level);
  host::store_le<std::uint32_t>(block, 0x24, count);
  host::store_le<std::uint16_t>(block, 0x28, 0);
  host::store_le<std::uint16_t>(block, 0x2a, static_cast<std::uint16_t>(toc_length));

  // Keys are packed upward from the end of the table of contents.
  const std::size_t key_start = kHeaderEnd + toc_length;
  const std::size_t value_end = block.size() - (root ? kInfoSize : 0);
  std::size_t key_used = 0;
  std::size_t value_used = 0;
  for (std::size_t i = from; i < to; ++i) {
    const Entry& entry = entries[i];
    const std::size_t key_length = shape.fixed_kv ? shape.key_size : entry.key->size();
    const std::size_t value_length = shape.fixed_kv ? (leaf ? shape.value_size : 8) : entry.value.size();
    std::copy(entry.key->begin(), entry.key->begin() + static_cast<std::ptrdiff_t>(key_length),
              block.begin() + static_cast<std::ptrdiff_t>(key_start + key_used));
    // Advanced before the copy, so `value_used` is both the value's distance back from `value_end`
    // and the offset stored in its table entry.
    value_used += value_length;
    std::copy(entry.value.begin(), entry.value.begin() + static_cast<std::ptrdiff_t>(value_length),
              block.begin() + static_cast<std::ptrdiff_t>(value_end - value_used));
    const std::size_t toc = kHeaderEnd + (i - from) * toc_entry;
    // Fixed-size entries store only the two offsets; their lengths come from the tree info.
    if (shape.fixed_kv) {
      host::store_le<std::uint16_t>(block, toc, static_cast<std::uint16_t>(key_used));
      host::store_le<std::uint16_t>(block, toc + 2, static_cast<std::uint16_t>(value_used));
    } else {
      host::store_le<std::uint16_t>(block, toc, static_cast<std::uint16_t>(key_used));
      host::store_le<std::uint16_t>(block, toc + 2, static_cast<std::uint16_t>(key_length));
      host::store_le<std::uint16_t>(block, toc + 4, static_cast<std::uint16_t>(value_used));
      host::store_le<std::uint16_t>(block, toc + 6, static_cast<std::uint16_t>(value_length));
    }
    key_used += key_length;
  }
  // Free space is the gap between the last key and the lowest value.
  host::store_le<std::uint16_t>(block, 0x2c, static_cast<std::uint16_t>(key_used));
  host::store_le<std::uint16_t>(block, 0x2e, static_cast<std::uint16_t>(value_end - key_start - key_used - value_used));
  // The two remaining offset/length pairs are set to 0xffff and 0, the same fixed values in every
  // node.
  host::store_le<std::uint16_t>(block, 0x30, 0xffff);
  host::store_le<std::uint16_t>(block, 0x32, 0);
  host::store_le<std::uint16_t>(block, 0x34, 0xffff);
  host::store_le<std::uint16_t>(block, 0x36, 0);
}

// Fills the last `kInfoSize` bytes of the root block. Fixed sizes are written only for a fixed
// layout, and 0 otherwise.
void write_info(host::MutableBytes block, const TreeShape& shape, const Stats& stats) {
  const std::size_t at = block.size() - kInfoSize;
  host::store_le<std::uint32_t>(block, at + 0, shape.info_flags);
  host::store_le<std::uint32_t>(block, at + 4, kBlockSize);
  host::store_le<std::uint32_t>(block, at + 8, shape.fixed_kv ? shape.key_size : 0);
  host::store_le<std::uint32_t>(block, at + 12, shape.fixed_kv ? shape.value_size : 0);
  host::store_le<std::uint32_t>(block, at + 16, stats.longest_key);
  host::store_le<std::uint32_t>(block, at + 20, stats.longest_value);
  host::store_le<std::uint64_t>(block, at + 24, stats.key_count);
  host::store_le<std::uint64_t>(block, at + 32, stats.node_count);
}

}  // namespace

// `place` supplies each node's id and address in the order nodes are written. Example with
// `max_entries` 2 and 5 records: 3 leaves [0,2) [2,4) [4,5), then 2 index nodes, then a root at
// level 2, giving height 3. With no records, a single empty root leaf is written.
BuiltTree build_btree(Image& image, const TreeShape& shape, const std::vector<Record>& records, std::uint64_t xid,
                      const std::function<NodePlace()>& place) {
  Stats stats;
  stats.key_count = records.size();
  std::vector<Entry> level_entries;
  level_entries.reserve(records.size());
  for (const auto& record : records) {
    // Only the key's address is kept here, so `records` must stay alive until the tree is built;
    // the value is copied.
    level_entries.push_back({&record.key, record.value});
    stats.longest_key = std::max<std::uint32_t>(stats.longest_key, static_cast<std::uint32_t>(record.key.size()));
    stats.longest_value = std::max<std::uint32_t>(stats.longest_value, static_cast<std::uint32_t>(record.value.size()));
  }
  // For a fixed layout, the info area reports the declared sizes, not the sizes actually measured.
  if (shape.fixed_kv) {
    stats.longest_key = shape.key_size;
    stats.longest_value = shape.value_size;
  }

  BuiltTree tree;
  std::deque<host::Buffer> owned_keys;  // first keys of index entries stay alive here
  std::uint16_t level = 0;
  // The fan-out limit applies to the root as well as to the other nodes.
  const std::size_t limit = shape.max_entries == 0 ? SIZE_MAX : shape.max_entries;
  while (true) {
    const bool leaf = level == 0;
    std::size_t all_kv = 0;
    for (const auto& entry : level_entries) all_kv += kv_bytes(shape, entry, leaf);
    // Only a whole level that fits in one node with the info area reserved becomes the root, so
    // every level below it is split into non-root nodes.
    if (level_entries.size() <= limit && node_fits(shape, level_entries.size(), all_kv, leaf, true)) {
      const NodePlace node = place();
      auto block = image.block(node.paddr);
      write_node(block, shape, level_entries, 0, level_entries.size(), leaf, true, level, node, xid);
      tree.nodes.push_back(node);
      // Set before `write_info`, so the count includes this root and every node written below it.
      stats.node_count = tree.nodes.size();
      write_info(block, shape, stats);
      seal_object(block);
      tree.root = node;
      tree.height = level + 1u;
      break;
    }
    // Several nodes at this level; each gets an entry one level up.
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    // Greedy packing: each node takes entries until the limit or the next entry would overflow a
    // non-root node.
    std::size_t start = 0;
    while (start < level_entries.size()) {
      std::size_t end = start;
      std::size_t used = 0;
      while (end < level_entries.size() && end - start < limit) {
        const std::size_t cost = kv_bytes(shape, level_entries[end], leaf);
        if (!node_fits(shape, end - start + 1, used + cost, leaf, false)) break;
        used += cost;
        ++end;
      }
      // Each group holds at least one entry, so the outer loop advances.
      if (end == start) ++end;  // records are far smaller than a node; never loop
      groups.emplace_back(start, end);
      start = end;
    }
    std::vector<Entry> next_entries;
    for (const auto& [from, to] : groups) {
      const NodePlace node = place();
      auto block = image.block(node.paddr);
      write_node(block, shape, level_entries, from, to, leaf, false, level, node, xid);
      seal_object(block);
      tree.nodes.push_back(node);
      // A deque keeps the addresses of earlier first keys stable.
      owned_keys.push_back(*level_entries[from].key);
      // An index value is the child's object id as 8 little-endian bytes, which matches the
      // fixed-layout index size of 8.
      host::Buffer child(8);
      host::store_le<std::uint64_t>(child, 0, node.oid);
      next_entries.push_back({&owned_keys.back(), std::move(child)});
    }
    level_entries = std::move(next_entries);
    ++level;
  }
  return tree;
}

}  // namespace vandrel::fixture
