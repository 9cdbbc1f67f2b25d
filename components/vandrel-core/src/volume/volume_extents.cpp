/*
 * Reads the bytes of data streams, for both files and attributes, from their extents.
 * read_stream_extents gathers and checks a stream's extents. read_extents_range clips a request to
 * the stream's size and allocates the buffer. read_extents_into walks the sorted extents and
 * zero-fills holes and gaps. read_piece reads one extent's part, either directly or XTS-decrypted
 * by data unit. The check_ functions find sizes that cannot be right before any data is read.
 */
#include "vandrel/core/volume/file_data.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
// The key, superblock, reader and block size come from the tree, so the tree must be fully built
// before this constructor runs.
FileData::FileData(const VolumeTree& tree)
    : tree_(tree),
      key_(tree.key_),
      superblock_(tree.superblock_),
      reader_(tree.reader_),
      block_size_(tree.block_size_) {}

ApfsResult<std::vector<ExtentInfo>> FileData::read_stream_extents(std::uint64_t stream_id,
                                                                  const DataStream& dstream) const {
  std::vector<ExtentInfo> extents;
  // On a sealed volume, the separate extent tree is tried first. An empty result from it falls
  // through to the file-system tree.
  if (superblock_.is_sealed() && superblock_.fext_tree_oid != 0)
    extents = VANDREL_TRY(tree_.read_sealed_extents(stream_id));
  if (extents.empty()) {
    // A leaf whose keys are out of order beside this stream's extents may
    // hide one of them. None is hidden when those found hold every byte the
    // stream records as allocated: one more would hold bytes past that (a
    // hidden hole would read as the zeros it holds anyway).
    const BTreeNode root = VANDREL_TRY(tree_.load_fs_node(tree_.root_tree_oid_));
    // found.doubt is set when the scan met a leaf whose key order could hide a record of this
    // stream.
    RecordsInDoubt found = VANDREL_TRY(scan_records_in_doubt(
        root, [this](std::uint64_t child) { return tree_.load_fs_node(child); }, stream_id, RecordType::file_extent));
    extents = VolumeTree::decode_extents(found.records);
    std::uint64_t held = 0;
    for (const ExtentInfo& extent : extents) {
      // Only real extents count here, because holes at block 0 would read as zeros even if one
      // were hidden.
      if (extent.phys_block != 0) held = host::saturating_add(held, extent.length_bytes);
    }
    // For example, with 8192 bytes allocated and one 4096-byte extent found in doubt, held is
    // 4096. That is less than 8192, so the doubt becomes the error. With 8192 held, the doubt is
    // ignored.
    if (found.doubt && held < dstream.alloced_size) return std::unexpected(*std::move(found.doubt));
  }
  // The extents are sorted by logical offset, which read_extents_into relies on to stop early.
  VolumeTree::sort_extents(extents);
  // The allocated size counts every extent, the holes the volume records as
  // extents at block 0 included; bytes it counts that no extent covers are a
  // lost extent, not a hole.
  std::uint64_t covered = 0;
  // Saturating addition keeps a huge recorded length from wrapping to a small total that would
  // pass the check.
  for (const ExtentInfo& extent : extents) covered = host::saturating_add(covered, extent.length_bytes);
  // For example, a 4096-byte extent plus a 4096-byte hole covers 8192 allocated bytes. Without the
  // hole, 4096 < 8192 and the stream is reported as corrupt.
  VANDREL_TRY_VOID(check_extent_coverage(stream_id, covered, dstream.alloced_size));
  return extents;
}

ApfsResult<void> FileData::check_extent_coverage(std::uint64_t stream_id, std::uint64_t covered,
                                                 std::uint64_t allocated) {
  if (covered < allocated)
    return corrupt("the extents of data stream {:#x} cover {} bytes, but the stream records {} allocated", stream_id,
                   covered, allocated);
  return {};
}

bool FileData::extent_is_encrypted(const ExtentInfo& extent) const {
  // A volume marked unencrypted never decrypts. Otherwise an extent is encrypted if it has a
  // crypto id or the volume uses one key for everything.
  if (superblock_.is_unencrypted()) return false;
  return extent.crypto_id != 0 || (superblock_.fs_flags & ApfsSuperblock::kFlagOneKey) != 0;
}

// Reads `out.size()` bytes of `extent` from `piece_start` (an offset within
// the stream), decrypting when the extent is encrypted. Whole data units are
// read and decrypted in place in `out`; only a unit cut by the piece's start
// or end goes through a unit-sized buffer on the stack.
ApfsResult<void> FileData::read_piece(const ExtentInfo& extent, std::uint64_t piece_start,
                                      host::MutableBytes out) const {
  // The caller gives a piece_start that is at or past the extent's logical offset, so this cannot
  // underflow.
  const std::uint64_t within = piece_start - extent.logical_offset;
  const auto extent_offset = host::checked_mul(extent.phys_block, block_size_);
  if (!extent_offset)
    return corrupt("extent block {:#x} times block size {} overflows", extent.phys_block, block_size_);
  if (!extent_is_encrypted(extent)) {
    const auto offset = host::checked_add(*extent_offset, within);
    if (!offset) return corrupt("extent block {:#x} plus offset {} overflows", extent.phys_block, within);
    VANDREL_TRY_VOID(reader_->read_exact_at(*offset, out));
    return {};
  }
  if (!key_) return std::unexpected(ApfsError::volume_locked());
  constexpr std::uint64_t unit = kXtsDataUnitSize;
  // For example, with a 512-byte unit, within 700 and 1000 bytes wanted: aligned_start is 512,
  // piece_end is 1700 and aligned_end is 2048.
  const std::uint64_t aligned_start = within / unit * unit;
  const std::uint64_t piece_end = within + out.size();
  const std::uint64_t aligned_end = host::saturating_add(piece_end, unit - 1) / unit * unit;
  const auto offset = host::checked_add(*extent_offset, aligned_start);
  const auto last_offset = host::checked_add(*extent_offset, aligned_end);
  if (!offset || !last_offset)
    return corrupt("extent block {:#x} plus offset {} overflows", extent.phys_block, aligned_start);
  const std::uint64_t medium = reader_->size();
  // The whole aligned span is checked against the medium before any unit is read, so a piece never
  // half-fills and then fails on bounds.
  if (!host::range_fits(*offset, aligned_end - aligned_start, medium))
    return std::unexpected(ApfsError(block::BlockError::out_of_bounds(*offset, aligned_end - aligned_start, medium)));
  // When the crypto id is zero apart from the bit masked here, the extent's physical block is used
  // as the tweak base instead.
  const std::uint64_t base = (extent.crypto_id & ~std::uint64_t{4}) != 0 ? extent.crypto_id : extent.phys_block;
  // Units are numbered from the base across the whole block, so the unit at extent offset at is
  // base_unit + at / unit.
  const std::uint64_t base_unit = host::saturating_mul(base, block_size_ / unit);
  // Decrypts the unit that starts at `at` (a multiple of the unit within the
  // extent) and copies its bytes [from, to) to `out` at `to_out`.
  const auto cut_unit = [&](std::uint64_t at, std::uint64_t from, std::uint64_t to,
                            std::size_t to_out) -> ApfsResult<void> {
    std::array<std::byte, kXtsDataUnitSize> one{};
    VANDREL_TRY_VOID(reader_->read_exact_at(*extent_offset + at, one));
    VANDREL_TRY_VOID(key_->decrypt_units(host::saturating_add(base_unit, at / unit), one));
    std::copy(one.begin() + static_cast<std::ptrdiff_t>(from), one.begin() + static_cast<std::ptrdiff_t>(to),
              out.begin() + static_cast<std::ptrdiff_t>(to_out));
    return {};
  };
  std::uint64_t at = within;  // the next byte to fill, within the extent
  // Leading partial unit: in the example, cut_unit(512, 188, 512, 0) copies 324 bytes and at
  // becomes 1024. When the piece lies inside a single unit, unit_end is piece_end, so that one
  // call does all the work.
  if (at % unit != 0) {
    const std::uint64_t unit_end = std::min(aligned_start + unit, piece_end);
    VANDREL_TRY_VOID(cut_unit(aligned_start, at - aligned_start, unit_end - aligned_start, 0));
    at = unit_end;
  }
  // The max keeps whole_end from falling below at for a piece that ends inside its first unit. In
  // the example, whole_end is 1536.
  const std::uint64_t whole_end = std::max(at, piece_end / unit * unit);
  if (whole_end > at) {
    const host::MutableBytes whole =
        out.subspan(static_cast<std::size_t>(at - within), static_cast<std::size_t>(whole_end - at));
    // The whole units are read and decrypted in place in out: 512 bytes at offset 324 in the
    // example.
    VANDREL_TRY_VOID(reader_->read_exact_at(*extent_offset + at, whole));
    VANDREL_TRY_VOID(key_->decrypt_units(host::saturating_add(base_unit, at / unit), whole));
    at = whole_end;
  }
  // Tail: cut_unit(1536, 0, 164, 836), which brings the total to 324 + 512 + 164 = 1000 bytes.
  if (at < piece_end) VANDREL_TRY_VOID(cut_unit(at, 0, piece_end - at, static_cast<std::size_t>(at - within)));
  return {};
}

ApfsResult<void> FileData::read_extents_into(const std::vector<ExtentInfo>& extents, std::uint64_t offset,
                                             host::MutableBytes out) const {
  // The extents must be sorted by logical offset. The break below relies on it.
  const std::uint64_t end = offset + out.size();  // the caller keeps this within the stream
  std::uint64_t filled = offset;                  // bytes before this are written
  const auto zero_up_to = [&](std::uint64_t to) {
    if (to <= filled) return;
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(filled - offset),
              out.begin() + static_cast<std::ptrdiff_t>(to - offset), std::byte{0});
    filled = to;
  };
  for (const ExtentInfo& extent : extents) {
    const std::uint64_t extent_end = host::saturating_add(extent.logical_offset, extent.length_bytes);
    if (offset >= extent_end) continue;
    if (extent.logical_offset >= end) break;
    // A hole is skipped, and the zero_up_to of the next piece or the final one fills its range.
    if (extent.phys_block == 0) continue;
    const std::uint64_t piece_start = std::max(offset, extent.logical_offset);
    const std::uint64_t piece_end = std::min(extent_end, end);
    zero_up_to(piece_start);
    host::MutableBytes target(out.data() + (piece_start - offset), piece_end - piece_start);
    VANDREL_TRY_VOID(read_piece(extent, piece_start, target));
    // The max keeps an overlapping, earlier-ending extent from moving filled backwards.
    filled = std::max(filled, piece_end);
  }
  // For example, with offset 0, a 12288-byte buffer, data at [0,4096) and a hole at [4096,8192),
  // everything from 4096 to 12288 is zeroed here.
  zero_up_to(end);
  return {};
}

ApfsResult<host::Buffer> FileData::read_extents_range(const std::vector<ExtentInfo>& extents, std::uint64_t offset,
                                                      std::uint64_t length, std::uint64_t file_size) const {
  // For example, with a file size of 100, offset 90 and length 50, 10 bytes are read. An offset of
  // 120 gives an empty buffer.
  const std::uint64_t available = offset >= file_size ? 0 : file_size - offset;
  length = std::min(length, available);
  if (length == 0) return host::Buffer{};
  if (length > kMaxRangeRead)
    return corrupt("read of {} bytes is larger than the limit of {} bytes", length, kMaxRangeRead);
  auto buffer = host::try_make_buffer(length);
  // A failed allocation is reported as an I/O error with ENOMEM instead of throwing.
  if (!buffer) return std::unexpected(ApfsError::io(ENOMEM));
  host::Buffer out = *std::move(buffer);
  VANDREL_TRY_VOID(read_extents_into(extents, offset, out));
  return out;
}

ApfsResult<host::Buffer> FileData::resolve_xattr_bytes(const XattrRecord& xattr) const {
  // Reads the whole value by asking for as many bytes as the attribute records.
  return read_xattr_head(xattr, xattr.value_size());
}

ApfsResult<host::Buffer> FileData::read_xattr_head(const XattrRecord& xattr, std::uint64_t length) const {
  if (const auto* embedded = std::get_if<host::Buffer>(&xattr.data))
    return host::Buffer(embedded->begin(), embedded->begin() + static_cast<std::ptrdiff_t>(
                                                                   std::min<std::uint64_t>(length, embedded->size())));
  const auto& stream = std::get<XattrStream>(xattr.data);
  // A stream whose size exceeds its allocation is rejected before its extents are read.
  VANDREL_TRY_VOID(check_stream_within_allocation(xattr.name, stream.dstream));
  const std::vector<ExtentInfo> extents = VANDREL_TRY(read_stream_extents(stream.oid, stream.dstream));
  // The stream is read from offset 0 and clipped to its recorded size, so the result can be
  // shorter than length.
  return read_extents_range(extents, 0, length, stream.dstream.size);
}

ApfsResult<void> FileData::check_file_record(const InodeRecord& inode) {
  constexpr std::uint64_t kInodeIsSparse = 0x200;
  if (inode.xfield_damage)
    return corrupt("the extended fields of inode {} do not parse: {}", inode.inode, *inode.xfield_damage);
  // Compressed or sparse inodes are allowed a size past their allocation, so only other inodes get
  // the size check.
  if ((inode.bsd_flags & InodeRecord::kBsdCompressed) != 0 || (inode.internal_flags & kInodeIsSparse) != 0) return {};
  const std::uint64_t size = base_file_size(inode);
  const std::uint64_t allocated = inode.dstream ? inode.dstream->alloced_size : 0;
  if (size > allocated)
    return corrupt("inode {} records a size of {} bytes, past the {} bytes allocated to it", inode.inode, size,
                   allocated);
  return {};
}

ApfsResult<void> FileData::check_stream_within_allocation(std::string_view name, const DataStream& dstream) {
  if (dstream.size > dstream.alloced_size)
    return corrupt("attribute \"{}\" records a size of {} bytes, past the {} bytes allocated to it", name, dstream.size,
                   dstream.alloced_size);
  return {};
}

std::uint64_t FileData::base_file_size(const InodeRecord& inode) {
  const bool compressed = (inode.bsd_flags & InodeRecord::kBsdCompressed) != 0;
  // A compressed inode with a nonzero uncompressed size reports that size. For example, with a
  // dstream size of 300 and an uncompressed size of 9000, it gives 9000. An inode with no dstream
  // also gives uncompressed_size.
  if (inode.dstream && !(compressed && inode.uncompressed_size != 0)) return inode.dstream->size;
  return inode.uncompressed_size;
}

}  // namespace vandrel::core
