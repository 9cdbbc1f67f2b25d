#include "vandrel/core/format/btree_node.h"

#include <algorithm>
#include <cstdint>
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

const UntrustedRun* BTreeNode::untrusted_run_of(std::uint32_t index) const {
  for (const UntrustedRun& run : untrusted_runs()) {
    if (index >= run.first && index <= run.last) return &run;
  }
  return nullptr;
}

namespace {

// The object id and record type of a file-system key, which is all that
// orders keys of different records.
using KeyClass = std::pair<std::uint64_t, std::uint64_t>;

std::optional<KeyClass> key_class(const BTreeNode& node, std::uint32_t index) {
  constexpr std::uint64_t kOidMask = 0x0fffffffffffffff;
  const auto entry = node.entry(index, BTreeInfo{});
  if (!entry || entry->key.size() < 8) return std::nullopt;
  const auto word = load_le<std::uint64_t>(entry->key, 0);
  return KeyClass{word & kOidMask, word >> 60};
}

// For each key, the length of the longest ascending (equal keys allowed)
// sequence of keys that ends with it, found by patience sorting.
std::vector<std::uint32_t> ascending_lengths_ending_at(const std::vector<KeyClass>& keys) {
  std::vector<KeyClass> tails;  // tails[k]: the least last key of such a sequence of k + 1 keys
  std::vector<std::uint32_t> lengths(keys.size());
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const auto at = std::upper_bound(tails.begin(), tails.end(), keys[i]);
    lengths[i] = static_cast<std::uint32_t>(at - tails.begin()) + 1;
    if (at == tails.end()) {
      tails.push_back(keys[i]);
    } else {
      *at = keys[i];
    }
  }
  return lengths;
}

// The runs of a leaf whose keys are not all in order. Trusted are the keys
// that every longest ascending sequence of the leaf's keys takes: the fewest
// keys that can be wrong are then the untrusted ones, and where two
// explanations of the damage fit equally well, the keys of both are
// untrusted. Each run reaches from one trusted entry to the next, so it also
// takes in the entries around the untrusted ones that cannot be ordered.
std::vector<UntrustedRun> find_untrusted_runs(const BTreeNode& node) {
  const std::uint32_t count = node.key_count();
  std::vector<KeyClass> keys;
  std::vector<std::uint32_t> indexes;  // of the entries in `keys`
  for (std::uint32_t index = 0; index < count; ++index) {
    if (const auto key = key_class(node, index)) {
      keys.push_back(*key);
      indexes.push_back(index);
    }
  }
  const std::vector<std::uint32_t> ending = ascending_lengths_ending_at(keys);
  // Longest ascending sequences that start at each key: descending ones of
  // the reversed keys, found as ascending ones of the keys turned around.
  std::vector<KeyClass> turned(keys.rbegin(), keys.rend());
  for (KeyClass& key : turned) key = {~key.first, ~key.second};
  std::vector<std::uint32_t> starting = ascending_lengths_ending_at(turned);
  std::reverse(starting.begin(), starting.end());
  const std::uint32_t longest = ending.empty() ? 0 : *std::max_element(ending.begin(), ending.end());
  // A key lies on some longest sequence when the two lengths add up; it lies
  // on every one when no other such key stands at the same position in it.
  std::vector<std::uint32_t> at_position(std::size_t{longest} + 1);
  const auto on_some = [&](std::size_t i) { return ending[i] + starting[i] - 1 == longest; };
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (on_some(i)) ++at_position[ending[i]];
  }
  std::vector<UntrustedRun> runs;
  std::int64_t last_trusted = -1;
  bool in_run = false;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::uint32_t index = indexes[i];
    if (on_some(i) && at_position[ending[i]] == 1) {
      if (in_run) runs.back().last = index - 1;
      in_run = false;
      last_trusted = index;
    } else if (!in_run) {
      runs.push_back({.first = static_cast<std::uint32_t>(last_trusted + 1), .last = count - 1});
      in_run = true;
    }
  }
  return runs;
}

}  // namespace

std::string describe_untrusted_run(const BTreeNode& node, const UntrustedRun& run) {
  return fmt::format("B-tree node at block {:#x} has keys out of order at entries {} to {}", node.address(), run.first,
                     run.last);
}

ApfsResult<void> check_fs_key_order(BTreeNode& node) {
  node.untrusted_.reset();
  if (node.is_fixed_kv()) return {};
  // Parsing bounds the count by the table slots that fit in the block.
  std::optional<KeyClass> previous;
  for (std::uint32_t index = 0; index < node.key_count(); ++index) {
    const auto key = key_class(node, index);
    if (!key) continue;
    if (previous && *key < *previous) {
      if (!node.is_leaf())
        return corrupt("B-tree node at block {:#x}: key {} (object {:#x}, type {}) sorts before the one in front of it",
                       node.address(), index, key->first, key->second);
      node.untrusted_ = std::make_shared<const std::vector<UntrustedRun>>(find_untrusted_runs(node));
      return {};
    }
    previous = key;
  }
  return {};
}

}  // namespace vandrel::core
