#include "vandrel/core/volume/volume_tree.h"

#include <algorithm>

#include "vandrel/core/format/checksum.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

constexpr std::uint64_t kUnitsPerBlockDivisor = kXtsDataUnitSize;

}  // namespace

VolumeTree::VolumeTree(block::SharedReader reader, std::shared_ptr<Omap> omap, std::uint64_t block_size,
                       std::uint64_t xid, ApfsSuperblock superblock, std::optional<VolumeCryptoKey> key)
    : key_(std::move(key)),
      superblock_(std::move(superblock)),
      reader_(std::move(reader)),
      omap_(std::move(omap)),
      block_size_(block_size),
      xid_(xid),
      root_tree_oid_(superblock_.root_tree_oid) {}

ApfsResult<BTreeNode> VolumeTree::load_fs_node(std::uint64_t oid) const {
  {
    // Cached by id: the view reads the map at one transaction, so an id
    // always leads to the block it led to when its node was cached.
    const std::lock_guard lock(node_cache_mutex_);
    if (const auto found = node_cache_.find(oid); found != node_cache_.end()) {
      VANDREL_TRY_VOID(check_node_identity(found->second, oid, TreeKind::file_system, xid_));
      return found->second;
    }
  }
  const std::uint64_t paddr = VANDREL_TRY(omap_->lookup(oid, xid_));
  {
    const std::lock_guard lock(node_cache_mutex_);
    // By address: a damaged map can send another id to the same block.
    for (const std::optional<BTreeNode>& leaf : recent_leaves_) {
      if (!leaf || leaf->address() != paddr) continue;
      VANDREL_TRY_VOID(check_node_identity(*leaf, oid, TreeKind::file_system, xid_));
      return *leaf;
    }
  }
  read_ahead(paddr);
  BTreeNode node = VANDREL_TRY(read_fs_node(paddr));
  VANDREL_TRY_VOID(check_node_identity(node, oid, TreeKind::file_system, xid_));
  VANDREL_TRY_VOID(check_fs_key_order(node));
  const std::lock_guard lock(node_cache_mutex_);
  // Index nodes are what every walk from the root passes through again.
  // A leaf is asked for again soon after or not at all (a folder's records,
  // then its children's inodes beside them), so only the last few are kept.
  if (node.is_leaf() && oid != root_tree_oid_) {
    recent_leaves_[next_recent_leaf_] = node;
    next_recent_leaf_ = (next_recent_leaf_ + 1) % recent_leaves_.size();
    return node;
  }
  if (node_cache_.size() >= kNodeCacheLimit) node_cache_.clear();
  node_cache_.insert_or_assign(oid, node);
  return node;
}

void VolumeTree::read_ahead(std::uint64_t paddr) const {
  bool ahead = false;
  {
    const std::lock_guard lock(node_cache_mutex_);
    const bool covered = paddr >= read_ahead_start_ && paddr < read_ahead_end_;
    ahead = paddr == host::saturating_add<std::uint64_t>(last_read_paddr_, 1) && !covered;
    last_read_paddr_ = paddr;
    if (ahead) {
      read_ahead_start_ = paddr;
      read_ahead_end_ = host::saturating_add(paddr, kReadAheadBlocks);
    }
  }
  // Only a hint: what it reads is checked as every block is, when a node
  // is loaded from it.
  if (ahead) reader_->prefetch(host::saturating_mul(paddr, block_size_), kReadAheadBlocks * block_size_);
}

ApfsResult<BTreeNode> VolumeTree::read_fs_node(std::uint64_t paddr) const {
  block::SharedBytes raw = VANDREL_TRY(read_shared_metadata_block(*reader_, paddr, block_size_));
  if (block_checksum_valid(*raw)) return BTreeNode::parse(std::move(raw), paddr, false);
  // The stored bytes may be a cached page shared with other readers: decrypt
  // a copy of them.
  host::Buffer block(raw->begin(), raw->end());
  if (!key_) {
    if (superblock_.is_unencrypted()) {
      const std::uint64_t stored = block.size() >= 8 ? host::load_le<std::uint64_t>(block, 0) : 0;
      return std::unexpected(ApfsError::checksum_mismatch(paddr, compute_block_checksum(block), stored));
    }
    return std::unexpected(ApfsError::volume_locked());
  }
  const std::uint64_t first_unit = host::saturating_mul(paddr, block_size_ / kUnitsPerBlockDivisor);
  VANDREL_TRY_VOID(key_->decrypt_units(first_unit, block));
  if (!block_checksum_valid(block)) {
    const std::uint64_t stored = block.size() >= 8 ? host::load_le<std::uint64_t>(block, 0) : 0;
    return std::unexpected(ApfsError::checksum_mismatch(paddr, compute_block_checksum(block), stored));
  }
  return BTreeNode::parse(std::move(block), paddr, false);
}

}  // namespace vandrel::core
