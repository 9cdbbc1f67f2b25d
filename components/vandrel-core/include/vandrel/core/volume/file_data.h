#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/core/base/error.h"
#include "vandrel/core/crypto/crypto.h"
#include "vandrel/core/format/apfs_superblock.h"
#include "vandrel/core/format/file_extent.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/core/format/xattr_record.h"
#include "vandrel/core/volume/volume_tree.h"

namespace vandrel::core {

struct DecmpfsHeader;

// The bytes of a volume's files and attribute values, given their records: a
// data stream assembled from its extents (holes and gaps read as zeros, an
// encrypted extent decrypted over just the 512-byte units a piece covers), a
// compressed file decoded from its decmpfs attribute and resource fork, read
// by range or handed out in pieces. Its checks keep a damaged record from
// reading as zeros or as the wrong length.
//
// It reads records through the view's tree, with that tree's reader and key,
// and holds no state of its own: any number of threads may read through it.
class FileData {
 public:
  // The most bytes one range read assembles in memory. Sizes come from disk,
  // so a damaged stream size must not become a giant allocation.
  static constexpr std::uint64_t kMaxRangeRead = std::uint64_t{256} << 20;

  // Reads through `tree`, which must outlive this object.
  explicit FileData(const VolumeTree& tree);

  [[nodiscard]] const VolumeTree& tree() const { return tree_; }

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
  // the chunks that cover the range.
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

 private:
  [[nodiscard]] bool extent_is_encrypted(const ExtentInfo& extent) const;
  [[nodiscard]] ApfsResult<void> read_piece(const ExtentInfo& extent, std::uint64_t piece_start,
                                            host::MutableBytes out) const;

  const VolumeTree& tree_;
  // The tree's own, under the names the reads use.
  const std::optional<VolumeCryptoKey>& key_;
  const ApfsSuperblock& superblock_;
  const block::SharedReader& reader_;
  std::uint64_t block_size_;
};

}  // namespace vandrel::core
