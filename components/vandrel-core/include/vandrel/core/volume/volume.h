#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/core/format/apfs_superblock.h"
#include "vandrel/core/format/btree.h"
#include "vandrel/core/crypto/crypto.h"
#include "vandrel/core/format/dir_record.h"
#include "vandrel/core/volume/entries.h"
#include "vandrel/core/base/error.h"
#include "vandrel/core/format/file_extent.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/core/format/omap.h"
#include "vandrel/core/format/xattr_record.h"

namespace vandrel::core {

struct DecmpfsHeader;

// A short-lived view of one volume at one transaction: reads its file-system
// tree through the volume object map, decrypting nodes with the key it was
// given. Used by one thread at a time; it never writes.
class ApfsVolume {
 public:
  // The most bytes one range read assembles in memory. Sizes come from disk,
  // so a damaged stream size must not become a giant allocation.
  static constexpr std::uint64_t kMaxRangeRead = std::uint64_t{256} << 20;
  // Parsed tree nodes kept by a view, so a listing that reads one inode per
  // entry does not read and checksum the same index nodes again each time.
  // Emptied wholesale when full, so it never holds more than this.
  static constexpr std::size_t kNodeCacheLimit = 2048;

  // Opens the volume object map; `key` is the volume's key when unlocked.
  [[nodiscard]] static ApfsResult<std::shared_ptr<ApfsVolume>> open(block::SharedReader reader,
                                                                   std::shared_ptr<Omap> container_omap,
                                                                   std::uint64_t block_size, std::uint64_t xid,
                                                                   ApfsSuperblock superblock,
                                                                   std::optional<VolumeCryptoKey> key);

  [[nodiscard]] bool is_locked() const { return !superblock_.is_unencrypted() && !key_; }
  [[nodiscard]] const ApfsSuperblock& superblock() const { return superblock_; }
  [[nodiscard]] std::uint64_t xid() const { return xid_; }
  [[nodiscard]] const Omap& omap() const { return *omap_; }
  [[nodiscard]] const block::SharedReader& reader() const { return reader_; }
  [[nodiscard]] std::uint64_t block_size() const { return block_size_; }

  // The snapshot a view reads, absent on a live view.
  struct SnapshotMark {
    std::string name;
    std::uint64_t xid = 0;
  };
  [[nodiscard]] const std::optional<SnapshotMark>& snapshot() const { return snapshot_; }
  // A view of the same volume at `mark.xid`: it shares the reader and both
  // object maps, copies the key, and reads the tree rooted in `superblock`
  // (this view's own superblock when none is given). This view is unchanged.
  [[nodiscard]] std::shared_ptr<ApfsVolume> snapshot_view(SnapshotMark mark,
                                                          std::optional<ApfsSuperblock> superblock) const;

  [[nodiscard]] ApfsResult<BTreeNode> load_fs_node(std::uint64_t oid) const;
  // A node of a physically addressed tree of this volume: the block read, its
  // checksum, and on a volume with a key the decryption retry.
  [[nodiscard]] ApfsResult<BTreeNode> read_fs_node(std::uint64_t paddr) const;
  [[nodiscard]] ApfsResult<InodeRecord> read_inode(std::uint64_t oid) const;
  [[nodiscard]] ApfsResult<std::vector<DirRecord>> read_dir_records(std::uint64_t oid) const;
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
  [[nodiscard]] ApfsResult<std::vector<ExtentInfo>> read_file_extents(std::uint64_t stream_id) const;
  // The extents of a data stream that its reads use: an error when they
  // cover fewer bytes than the stream records as allocated, since the
  // missing part would otherwise read as zeros.
  [[nodiscard]] ApfsResult<std::vector<ExtentInfo>> read_stream_extents(std::uint64_t stream_id,
                                                                        const DataStream& dstream) const;
  // Bytes [offset, offset + length) of a stream of `file_size` bytes; holes
  // and gaps read as zeros.
  [[nodiscard]] ApfsResult<host::Buffer> read_extents_range(const std::vector<ExtentInfo>& extents,
                                                            std::uint64_t offset, std::uint64_t length,
                                                            std::uint64_t file_size) const;
  // The same into `out`, which the caller keeps within the stream (offset +
  // out.size() <= its size) and may reuse from one read to the next: only
  // what no extent covers is zeroed.
  [[nodiscard]] ApfsResult<void> read_extents_into(const std::vector<ExtentInfo>& extents, std::uint64_t offset,
                                                   host::MutableBytes out) const;
  [[nodiscard]] ApfsResult<host::Buffer> resolve_xattr_bytes(const XattrRecord& xattr) const;
  // At most the first `length` bytes of an attribute's value: only those are
  // read (and allocated), whatever size its stream claims.
  [[nodiscard]] ApfsResult<host::Buffer> read_xattr_head(const XattrRecord& xattr, std::uint64_t length) const;
  [[nodiscard]] static std::uint64_t base_file_size(const InodeRecord& inode);
  // What a file's reads need of its inode: extended fields that parse (else
  // its data stream may be missing or wrong), and a base size within the
  // bytes allocated to it (else the reads would give zeros that were never
  // written). A sparse file may end in a hole and a compressed one keeps its
  // size apart, so the size of neither is checked.
  [[nodiscard]] static ApfsResult<void> check_file_record(const InodeRecord& inode);
  // The same for an attribute kept in a data stream, which is never sparse.
  [[nodiscard]] static ApfsResult<void> check_stream_within_allocation(std::string_view name,
                                                                       const DataStream& dstream);
  // Extents of stream `stream_id` that cover `covered` bytes of the
  // `allocated` it records: fewer is a lost extent.
  [[nodiscard]] static ApfsResult<void> check_extent_coverage(std::uint64_t stream_id, std::uint64_t covered,
                                                              std::uint64_t allocated);
  // A compressed inode needs its decmpfs attribute; `present` says whether
  // its records hold one.
  [[nodiscard]] static ApfsResult<void> check_compression_attribute(const InodeRecord& inode, bool present);

  // File data. Reads return at most `length` bytes, cut at the file's end,
  // and never more than kMaxRangeRead at once; a compressed file decodes only
  // the chunks that cover the range. Anything but a regular file is NotAFile.
  [[nodiscard]] ApfsResult<host::Buffer> read_file_range(std::string_view path, std::uint64_t offset,
                                                         std::uint64_t length) const;
  [[nodiscard]] ApfsResult<host::Buffer> read_file_all(std::string_view path) const;
  [[nodiscard]] ApfsResult<host::Buffer> read_inode_range(const InodeRecord& inode, std::uint64_t offset,
                                                          std::uint64_t length) const;
  // The size reads go by: a compressed inode's decmpfs header size (even 0)
  // when its first decmpfs attribute holds a valid header, else the base size.
  // Attributes that cannot be read are an error: a fallback size would read
  // the file as empty, or as the wrong length.
  [[nodiscard]] ApfsResult<std::uint64_t> effective_file_size(const InodeRecord& inode) const;
  // The header of a compressed inode's first "com.apple.decmpfs" attribute;
  // nothing when the inode is not compressed, has no such attribute or its
  // header is not valid (the file then reads as a plain one). An error when
  // the attributes cannot be read.
  [[nodiscard]] ApfsResult<std::optional<DecmpfsHeader>> read_compression_header(const InodeRecord& inode) const;
  // Hands the whole content to `sink` in consecutive pieces of at most
  // `piece` bytes, so a large file never sits in memory; a sink that returns
  // false stops the read with Cancelled.
  using DataSink = std::function<bool(host::Bytes piece)>;
  [[nodiscard]] ApfsResult<void> stream_inode(const InodeRecord& inode, const DataSink& sink,
                                              std::uint64_t piece = std::uint64_t{1} << 20) const;

  // The inode of a path and the path in the volume's own spelling.
  [[nodiscard]] ApfsResult<std::pair<InodeRecord, std::string>> resolve_path(std::string_view path) const;

  // Listings and details. A listing reads an entry's attributes only when its
  // kind or flags need them (symbolic links, compressed files); details always
  // count them.
  enum class EntryDetail { listing, details };
  [[nodiscard]] FileEntry build_file_entry(const InodeRecord& inode, std::string name, std::string path,
                                           EntryDetail detail) const;
  [[nodiscard]] ApfsResult<FileStat> stat(std::string_view path) const;
  [[nodiscard]] ApfsResult<std::vector<FileEntry>> list_dir(std::string_view path) const;
  // The listing of a directory already resolved to `directory` at `path`.
  [[nodiscard]] ApfsResult<std::vector<FileEntry>> list_directory(const InodeRecord& directory,
                                                                  std::string_view path) const;

 private:
  ApfsVolume() = default;

  // Walks the parts of an absolute path whose empty, "." and ".." parts are
  // already resolved; a missing part is PathNotFound naming `path`.
  [[nodiscard]] ApfsResult<std::pair<InodeRecord, std::string>> resolve_components(const std::string& path) const;
  [[nodiscard]] ApfsResult<std::vector<RawRecord>> read_records(std::uint64_t oid, RecordType type) const;
  // Hands each directory record of `oid` to `sink`, in tree order, as it is
  // parsed from its node.
  [[nodiscard]] ApfsResult<void> visit_dir_records(std::uint64_t oid,
                                                   const std::function<void(DirRecord)>& sink) const;
  [[nodiscard]] ApfsResult<std::vector<ExtentInfo>> read_sealed_extents(std::uint64_t stream_id) const;
  [[nodiscard]] bool extent_is_encrypted(const ExtentInfo& extent) const;
  [[nodiscard]] ApfsResult<void> read_piece(const ExtentInfo& extent, std::uint64_t piece_start,
                                            host::MutableBytes out) const;

  std::optional<VolumeCryptoKey> key_;
  ApfsSuperblock superblock_;
  std::optional<SnapshotMark> snapshot_;
  block::SharedReader reader_;
  std::shared_ptr<Omap> container_omap_;
  std::shared_ptr<Omap> omap_;
  std::uint64_t block_size_ = 0;
  std::uint64_t xid_ = 0;
  std::uint64_t root_tree_oid_ = 0;
  mutable std::mutex node_cache_mutex_;
  mutable std::unordered_map<std::uint64_t, BTreeNode> node_cache_;  // by physical address
  // The leaf the last inode read ended in: a listing reads its children's
  // inodes, which sit side by side, so most are found in it without a walk
  // from the root.
  struct LeafHint {
    BTreeNode leaf;
    BTreeInfo info;
  };
  mutable std::optional<LeafHint> inode_leaf_;
};

}  // namespace vandrel::core
