#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/core/format/btree_audit.h"
#include "vandrel/core/format/btree_node.h"
#include "vandrel/core/base/error.h"

namespace vandrel::core {

// Reads one metadata block: `address` × `block_size` with the product
// checked, so an address near 2^64 is an error rather than a wrapped read of
// another block.
[[nodiscard]] ApfsResult<host::Buffer> read_metadata_block(const block::BlockReader& reader, std::uint64_t address,
                                                           std::uint64_t block_size);
// The same block as a shared, immutable buffer: on a page-cache hit the cached
// page itself, so loading a tree node allocates nothing for its bytes.
[[nodiscard]] ApfsResult<block::SharedBytes> read_shared_metadata_block(const block::BlockReader& reader,
                                                                        std::uint64_t address,
                                                                        std::uint64_t block_size);

// What `Omap::audit` found; it never fails as a whole.
using OmapAudit = BTreeAudit;

// An object map: virtual object id and transaction id to physical block, with
// a lookup cache. Shared between threads; the cache mutex is never held while
// a block is read.
class Omap {
 public:
  static constexpr std::size_t kMinSize = 88;
  static constexpr std::size_t kCacheLimit = 8192;
  // Tree nodes kept by lookups, each checked once when read; emptied
  // wholesale when full, and with the lookup cache.
  static constexpr std::size_t kNodeCacheLimit = 256;
  static constexpr std::size_t kMaxAuditMessages = 25;
  static constexpr std::size_t kMaxAuditMessagesTotal = 1000;

  // Reads and checks the omap_phys_t block at `address`: checksum, size and a
  // non-zero tree address. The block size is the container's checked one.
  [[nodiscard]] static ApfsResult<std::shared_ptr<Omap>> open(block::SharedReader reader, std::uint64_t block_size,
                                                              std::uint64_t address);

  // The physical address of the newest version of `oid` at or before `xid`.
  [[nodiscard]] ApfsResult<std::uint64_t> lookup(std::uint64_t oid, std::uint64_t xid) const;

  // Walks the whole tree once, testing every node's checksum.
  [[nodiscard]] OmapAudit audit() const;

  [[nodiscard]] std::uint64_t tree_address() const { return tree_address_; }
  [[nodiscard]] std::uint32_t snapshot_count() const { return snapshot_count_; }
  [[nodiscard]] std::uint64_t block_size() const { return block_size_; }
  // Tree nodes read by lookups so far; for measurements.
  [[nodiscard]] std::uint64_t node_loads() const { return node_loads_.load(std::memory_order_relaxed); }

 private:
  struct PairHash {
    std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& key) const noexcept {
      return std::hash<std::uint64_t>{}(key.first * 0x9e3779b97f4a7c15ULL ^ key.second);
    }
  };

  Omap(block::SharedReader reader, std::uint64_t block_size, std::uint64_t tree_address, std::uint32_t snapshot_count)
      : reader_(std::move(reader)),
        block_size_(block_size),
        tree_address_(tree_address),
        snapshot_count_(snapshot_count) {}

  [[nodiscard]] ApfsResult<BTreeNode> read_node(std::uint64_t address) const;
  // read_node through the node cache.
  [[nodiscard]] ApfsResult<BTreeNode> load_node(std::uint64_t address) const;
  [[nodiscard]] ApfsResult<std::uint64_t> search(std::uint64_t oid, std::uint64_t xid) const;

  block::SharedReader reader_;
  std::uint64_t block_size_;
  std::uint64_t tree_address_;
  std::uint32_t snapshot_count_;
  mutable std::atomic<std::uint64_t> node_loads_{0};
  mutable std::mutex cache_mutex_;
  mutable std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, std::uint64_t, PairHash> cache_;
  mutable std::unordered_map<std::uint64_t, BTreeNode> node_cache_;  // by address
};

}  // namespace vandrel::core
