/*
 * Maps object ids to physical block addresses as of a transaction by searching a B-tree keyed by
 * (oid, xid) pairs. Omap::open reads and checks the map's own block and keeps its tree root.
 * lookup answers repeated queries from a result cache and otherwise calls search, which descends
 * from the root through load_node, itself backed by a node cache over read_node. Both caches share
 * one mutex and are emptied wholesale when they pass their limits. audit reads nodes through
 * read_node, so it neither uses nor fills either cache.
 */
#include "vandrel/core/format/omap.h"

#include <algorithm>
#include <array>

#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/core/format/nx_superblock.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

// Keys are an oid then an xid, 8 bytes each; values are 16 bytes with the address in their second
// word.
constexpr std::size_t kOmapKeySize = 16;
constexpr std::size_t kOmapValueSize = 16;

struct OmapKey {
  std::uint64_t oid;
  std::uint64_t xid;
};

// A key shorter than 16 bytes sorts before every target, so a search moves
// past it.
bool key_at_or_before(host::Bytes key, OmapKey target) {
  if (key.size() < kOmapKeySize) return true;
  const OmapKey stored{host::load_le<std::uint64_t>(key, 0), host::load_le<std::uint64_t>(key, 8)};
  // Orders by oid, then xid. An equal key counts as at-or-before, so the binary search ends just
  // past the last key not above the target.
  return stored.oid < target.oid || (stored.oid == target.oid && stored.xid <= target.xid);
}

}  // namespace

namespace {

// Rejects a zero or oversized block size, then multiplies with an overflow check; for example,
// address 0x10 at 4096 bytes gives offset 0x10000.
ApfsResult<std::uint64_t> metadata_block_offset(std::uint64_t address, std::uint64_t block_size) {
  if (block_size == 0 || block_size > kMaxBlockSize) return corrupt("block size {} is out of range", block_size);
  const auto offset = host::checked_mul(address, block_size);
  if (!offset) return corrupt("block address {:#x} times block size {} overflows", address, block_size);
  return *offset;
}

}  // namespace

// The owned and shared read forms use the same offset rule; the shared form is what read_node
// parses nodes from.
ApfsResult<host::Buffer> read_metadata_block(const block::BlockReader& reader, std::uint64_t address,
                                             std::uint64_t block_size) {
  const std::uint64_t offset = VANDREL_TRY(metadata_block_offset(address, block_size));
  return VANDREL_TRY(reader.read_vec(offset, block_size));
}

ApfsResult<block::SharedBytes> read_shared_metadata_block(const block::BlockReader& reader, std::uint64_t address,
                                                          std::uint64_t block_size) {
  const std::uint64_t offset = VANDREL_TRY(metadata_block_offset(address, block_size));
  return VANDREL_TRY(reader.read_shared(offset, block_size));
}

// The map's block is checksum-checked, then the snapshot count at 0x24 and the tree root at 0x30
// are read. A zero root fails, since every search starts there.
ApfsResult<std::shared_ptr<Omap>> Omap::open(block::SharedReader reader, std::uint64_t block_size,
                                             std::uint64_t address) {
  const host::Buffer block = VANDREL_TRY(read_metadata_block(*reader, address, block_size));
  VANDREL_TRY_VOID(verify_block_checksum(address, block));
  if (block.size() < kMinSize) return corrupt("omap_phys_t too small");
  const auto snapshot_count = host::load_le<std::uint32_t>(block, 0x24);
  const auto tree_address = host::load_le<std::uint64_t>(block, 0x30);
  if (tree_address == 0) return corrupt("OMAP has null tree_oid");
  return std::shared_ptr<Omap>(new Omap(std::move(reader), block_size, tree_address, snapshot_count));
}

// Every call reads, parses and checks the node again; only load_node caches.
ApfsResult<BTreeNode> Omap::read_node(std::uint64_t address) const {
  block::SharedBytes block = VANDREL_TRY(read_shared_metadata_block(*reader_, address, block_size_));
  BTreeNode node = VANDREL_TRY(BTreeNode::parse(std::move(block), address, true));
  // Object-map nodes are physical: their id is their address. Any
  // transaction is fine, as lookups at old snapshots use today's map.
  VANDREL_TRY_VOID(check_node_identity(node, address, TreeKind::object_map, UINT64_MAX));
  return node;
}

// The lock is released during the read, so two threads may read the same node; the later
// insert_or_assign replaces the earlier entry.
ApfsResult<BTreeNode> Omap::load_node(std::uint64_t address) const {
  {
    const std::lock_guard lock(cache_mutex_);
    if (const auto found = node_cache_.find(address); found != node_cache_.end()) return found->second;
  }
  BTreeNode node = VANDREL_TRY(read_node(address));
  const std::lock_guard lock(cache_mutex_);
  // When full, the whole node cache is cleared rather than one entry evicted.
  if (node_cache_.size() >= kNodeCacheLimit) node_cache_.clear();
  node_cache_.insert_or_assign(address, node);
  return node;
}

// Results are cached per exact (oid, xid) pair, so the same oid at another xid searches again.
// Failed searches are never cached.
ApfsResult<std::uint64_t> Omap::lookup(std::uint64_t oid, std::uint64_t xid) const {
  {
    const std::lock_guard lock(cache_mutex_);
    if (const auto found = cache_.find({oid, xid}); found != cache_.end()) return found->second;
  }
  const std::uint64_t address = VANDREL_TRY(search(oid, xid));
  const std::lock_guard lock(cache_mutex_);
  // Clearing the result cache clears the node cache as well.
  if (cache_.size() > kCacheLimit) {
    cache_.clear();
    node_cache_.clear();
  }
  cache_.insert_or_assign({oid, xid}, address);
  return address;
}

ApfsResult<std::uint64_t> Omap::search(std::uint64_t oid, std::uint64_t xid) const {
  const OmapKey target{oid, xid};
  // Counted once per node visited, whether it comes from the cache or from the reader.
  node_loads_.fetch_add(1, std::memory_order_relaxed);
  BTreeNode node = VANDREL_TRY(load_node(tree_address_));
  if (!node.info()) return corrupt("OMAP root missing btree_info_t");
  const BTreeInfo info = *node.info();
  // One path from the root: the depth cap bounds it, and remembering the path
  // names a child that points back at an ancestor instead of reading the
  // loop 32 times.
  std::array<std::uint64_t, kMaxTreeDepth> path{};
  path[0] = tree_address_;
  for (std::uint32_t examined = 1;; ++examined) {
    // An empty node has no key at or before the target.
    if (node.key_count() == 0) return std::unexpected(ApfsError::object_not_found(oid, xid));
    std::uint32_t low = 0;
    // Finds the first key after the target, so low - 1 is the last key at or before it. For
    // example, keys (5,1), (5,4), (7,2) with target (5,3) end at low = 1, choosing (5,1).
    std::uint32_t high = node.key_count();
    while (low < high) {
      const std::uint32_t middle = low + (high - low) / 2;
      const BTreeEntry entry = VANDREL_TRY(node.entry(middle, info));
      if (key_at_or_before(entry.key, target)) {
        low = middle + 1;
      } else {
        high = middle;
      }
    }
    // Every key in the node is after the target, so no mapping exists for it at or before this
    // xid.
    if (low == 0) return std::unexpected(ApfsError::object_not_found(oid, xid));
    const BTreeEntry entry = VANDREL_TRY(node.entry(low - 1, info));
    if (node.is_leaf()) {
      if (entry.key.size() < kOmapKeySize || entry.value.size() < kOmapValueSize)
        return corrupt("Truncated OMAP leaf entry");
      // The chosen leaf key must carry the same oid and no later xid; otherwise the oid has no
      // entry at or before xid. The physical address is the value's second word.
      if (host::load_le<std::uint64_t>(entry.key, 0) != oid || host::load_le<std::uint64_t>(entry.key, 8) > xid)
        return std::unexpected(ApfsError::object_not_found(oid, xid));
      return host::load_le<std::uint64_t>(entry.value, 8);
    }
    if (entry.value.size() < 8) return corrupt("Truncated OMAP index pointer");
    // An index entry's value holds the child's address in its first word.
    const std::uint64_t child = host::load_le<std::uint64_t>(entry.value, 0);
    if (std::find(path.begin(), path.begin() + examined, child) != path.begin() + examined)
      return corrupt("OMAP B-tree node {} points back at an ancestor", child);
    node_loads_.fetch_add(1, std::memory_order_relaxed);
    node = VANDREL_TRY(load_node(child));
    // The depth check comes before the store, so path[examined] stays inside the array.
    if (examined == kMaxTreeDepth) return corrupt("OMAP B-tree depth exceeded");
    path[examined] = child;
  }
}

OmapAudit Omap::audit() const {
  // The "OID" messages keep their cap of 25; all messages together are capped
  // far higher so a node full of bad entries cannot grow the list without end.
  OmapAudit result;
  audit_btree(
      tree_address_, [this](std::uint64_t address) { return read_node(address); },
      {.load_messages = kMaxAuditMessages, .other_messages = kMaxAuditMessagesTotal}, {}, result);
  return result;
}

}  // namespace vandrel::core
