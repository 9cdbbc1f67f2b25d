#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/core/base/error.h"
#include "vandrel/core/crypto/crypto.h"
#include "vandrel/core/format/apfs_superblock.h"
#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/dir_record.h"
#include "vandrel/core/format/file_extent.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/core/format/omap.h"
#include "vandrel/core/format/xattr_record.h"

namespace vandrel::core {

// The file-system tree of one volume view and the records in it. A node is
// found through the volume object map at the view's transaction, checked by
// its checksum and, on a volume with a key, decrypted when its stored form
// fails that check. Records are read by object id and type (inodes, directory
// records, attributes, file extents; a sealed volume's extents from their own
// tree), and a directory's record looked up by name.
//
// What it reads at (transaction, superblock, key) is fixed when the view
// opens. Its methods may run on several threads at once: the node cache and
// the leaf hint are its only changing state, behind one mutex that is never
// held during a read. It never writes.
class VolumeTree {
 public:
  // Parsed tree nodes kept by a view, so a listing that reads one inode per
  // entry does not read and checksum the same index nodes again each time.
  // Emptied wholesale when full, so it never holds more than this.
  static constexpr std::size_t kNodeCacheLimit = 2048;
  // Leaves kept besides, each checked once when it was read.
  static constexpr std::size_t kRecentLeaves = 8;
  // Blocks read ahead at once when nodes are read in the order they lie on
  // disk, as a walk over a folder's neighbouring records reads them.
  static constexpr std::uint64_t kReadAheadBlocks = 16;

  // `omap` is the volume object map; `key` the volume's key when unlocked.
  VolumeTree(block::SharedReader reader, std::shared_ptr<Omap> omap, std::uint64_t block_size, std::uint64_t xid,
             ApfsSuperblock superblock, std::optional<VolumeCryptoKey> key);

  [[nodiscard]] const ApfsSuperblock& superblock() const { return superblock_; }
  [[nodiscard]] std::uint64_t xid() const { return xid_; }
  [[nodiscard]] const Omap& omap() const { return *omap_; }
  [[nodiscard]] const block::SharedReader& reader() const { return reader_; }
  [[nodiscard]] std::uint64_t block_size() const { return block_size_; }
  [[nodiscard]] bool has_key() const { return key_.has_value(); }

  [[nodiscard]] ApfsResult<BTreeNode> load_fs_node(std::uint64_t oid) const;
  // A node of a physically addressed tree of this volume: the block read, its
  // checksum, and on a volume with a key the decryption retry.
  [[nodiscard]] ApfsResult<BTreeNode> read_fs_node(std::uint64_t paddr) const;
  [[nodiscard]] ApfsResult<InodeRecord> read_inode(std::uint64_t oid) const;
  // The inodes of `ids`, each as read_inode gives it, handed to `sink` with
  // its place in `ids`, in that order. Ids that ascend (a folder's children
  // by id) are found by moving along the leaf the one before was found in,
  // not each from the root.
  using InodeSink = std::function<void(std::size_t index, ApfsResult<InodeRecord> inode)>;
  void read_inodes(std::span<const std::uint64_t> ids, const InodeSink& sink) const;
  [[nodiscard]] ApfsResult<std::vector<DirRecord>> read_dir_records(std::uint64_t oid) const;
  // Hands each directory record of `oid` to `sink`, in tree order, as it is
  // parsed from its node.
  [[nodiscard]] ApfsResult<void> visit_dir_records(std::uint64_t oid, const std::function<void(DirRecord)>& sink) const;
  // The first record of directory `parent`, in tree order, whose name a path
  // component names (byte-equal, or on case-insensitive volumes equal by ASCII
  // case or by lower case); nothing when none does. Seeks to the name's key
  // and reads the whole folder only when the seek finds nothing.
  [[nodiscard]] ApfsResult<std::optional<DirRecord>> find_dir_record(std::uint64_t parent,
                                                                     std::string_view component) const;
  // A directory's records whose names can stand as a path part, in the
  // records' order, each with its inode (absent when it does not read).
  struct DirChild {
    DirRecord record;
    std::optional<InodeRecord> inode;
  };
  [[nodiscard]] ApfsResult<std::vector<DirChild>> read_children(std::uint64_t directory_oid) const;
  // An attribute record that does not parse is an error, as a directory
  // record is: it is never left out.
  [[nodiscard]] ApfsResult<std::vector<XattrRecord>> read_xattr_records(std::uint64_t oid) const;
  // The extent records of a data stream, by logical offset.
  [[nodiscard]] ApfsResult<std::vector<ExtentInfo>> read_file_extents(std::uint64_t stream_id) const;

 private:
  // The file data reads decrypt extents with the same key and read through
  // the same reader; the view derives snapshot views from this one's state.
  friend class FileData;
  friend class ApfsVolume;

  [[nodiscard]] ApfsResult<std::vector<RawRecord>> read_records(std::uint64_t oid, RecordType type) const;
  [[nodiscard]] ApfsResult<std::vector<ExtentInfo>> read_sealed_extents(std::uint64_t stream_id) const;
  // The extents that file-extent records hold, and extents put in the order
  // of their offsets in the stream.
  [[nodiscard]] static std::vector<ExtentInfo> decode_extents(const std::vector<RawRecord>& records);
  static void sort_extents(std::vector<ExtentInfo>& extents);
  // Asks the reader to read ahead from `paddr` when the node read before it
  // lay just before it and what was read ahead last does not cover it.
  void read_ahead(std::uint64_t paddr) const;

  std::optional<VolumeCryptoKey> key_;
  ApfsSuperblock superblock_;
  block::SharedReader reader_;
  std::shared_ptr<Omap> omap_;
  std::uint64_t block_size_ = 0;
  std::uint64_t xid_ = 0;
  std::uint64_t root_tree_oid_ = 0;
  mutable std::mutex node_cache_mutex_;
  mutable std::unordered_map<std::uint64_t, BTreeNode> node_cache_;  // by virtual object id
  mutable std::array<std::optional<BTreeNode>, kRecentLeaves> recent_leaves_;
  mutable std::size_t next_recent_leaf_ = 0;
  mutable std::uint64_t last_read_paddr_ = 0;
  mutable std::uint64_t read_ahead_start_ = 0;  // the blocks read ahead last
  mutable std::uint64_t read_ahead_end_ = 0;
  // The leaf the last inode read ended in: a listing reads its children's
  // inodes, which sit side by side, so most are found in it without a walk
  // from the root.
  struct LeafHint {
    BTreeNode leaf;
    BTreeInfo info;
    // The index node the walk passed last on its way there, whose other
    // children are the leaf's neighbours.
    std::optional<BTreeNode> parent;
  };
  mutable std::optional<LeafHint> inode_leaf_;
};

}  // namespace vandrel::core
