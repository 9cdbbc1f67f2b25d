#include "vandrel/core/volume/volume.h"

#include <algorithm>

#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/base/unicode.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

constexpr std::uint64_t kRootDirectoryId = 2;
constexpr std::uint64_t kUnitsPerBlockDivisor = kXtsDataUnitSize;

}  // namespace

ApfsResult<std::shared_ptr<ApfsVolume>> ApfsContainer::open_volume(std::size_t index) const {
  if (index >= volumes_.size()) return std::unexpected(ApfsError::volume_not_found(fmt::format("index {}", index)));
  const ContainerVolume& volume = volumes_[index];
  return ApfsVolume::open(reader_, omap_, superblock_.block_size, superblock_.xid(), volume.superblock,
                          find_volume_key(volume.superblock.uuid));
}

ApfsResult<std::shared_ptr<ApfsVolume>> ApfsVolume::open(block::SharedReader reader,
                                                         std::shared_ptr<Omap> container_omap,
                                                         std::uint64_t block_size, std::uint64_t xid,
                                                         ApfsSuperblock superblock,
                                                         std::optional<VolumeCryptoKey> key) {
  std::shared_ptr<Omap> omap = VANDREL_TRY(Omap::open(reader, block_size, superblock.omap_oid));
  std::shared_ptr<ApfsVolume> view(new ApfsVolume());
  view->key_ = std::move(key);
  view->root_tree_oid_ = superblock.root_tree_oid;
  view->superblock_ = std::move(superblock);
  view->reader_ = std::move(reader);
  view->container_omap_ = std::move(container_omap);
  view->omap_ = std::move(omap);
  view->block_size_ = block_size;
  view->xid_ = xid;
  return view;
}

ApfsResult<BTreeNode> ApfsVolume::load_fs_node(std::uint64_t oid) const {
  const std::uint64_t paddr = VANDREL_TRY(omap_->lookup(oid, xid_));
  {
    const std::lock_guard lock(node_cache_mutex_);
    if (const auto found = node_cache_.find(paddr); found != node_cache_.end()) return found->second;
  }
  BTreeNode node = VANDREL_TRY(read_fs_node(paddr));
  const std::lock_guard lock(node_cache_mutex_);
  if (node_cache_.size() >= kNodeCacheLimit) node_cache_.clear();
  node_cache_.insert_or_assign(paddr, node);
  return node;
}

ApfsResult<BTreeNode> ApfsVolume::read_fs_node(std::uint64_t paddr) const {
  host::Buffer block = VANDREL_TRY(read_metadata_block(*reader_, paddr, block_size_));
  if (block_checksum_valid(block)) return BTreeNode::parse(std::move(block), paddr, false);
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

ApfsResult<std::vector<RawRecord>> ApfsVolume::read_records(std::uint64_t oid, RecordType type) const {
  const BTreeNode root = VANDREL_TRY(load_fs_node(root_tree_oid_));
  return scan_records(root, [this](std::uint64_t child) { return load_fs_node(child); }, oid, type);
}

ApfsResult<InodeRecord> ApfsVolume::read_inode(std::uint64_t oid) const {
  std::optional<LeafHint> hint;
  {
    const std::lock_guard lock(node_cache_mutex_);
    hint = inode_leaf_;
  }
  if (hint) {
    if (auto found = scan_bracketing_leaf(hint->leaf, hint->info, oid, RecordType::inode)) {
      const std::vector<RawRecord> records = VANDREL_TRY(std::move(*found));
      if (records.empty()) return std::unexpected(ApfsError::path_not_found(fmt::format("inode {}", oid)));
      return InodeRecord::parse(oid, records.front().value);
    }
  }
  const BTreeNode root = VANDREL_TRY(load_fs_node(root_tree_oid_));
  std::optional<BTreeNode> last_leaf;
  if (root.is_leaf()) last_leaf = root;
  const NodeLoader loader = [&](std::uint64_t child) -> ApfsResult<BTreeNode> {
    BTreeNode node = VANDREL_TRY(load_fs_node(child));
    if (node.is_leaf()) last_leaf = node;
    return node;
  };
  const std::vector<RawRecord> records = VANDREL_TRY(scan_records(root, loader, oid, RecordType::inode));
  if (last_leaf && root.info()) {
    const std::lock_guard lock(node_cache_mutex_);
    inode_leaf_ = LeafHint{*std::move(last_leaf), *root.info()};
  }
  if (records.empty()) return std::unexpected(ApfsError::path_not_found(fmt::format("inode {}", oid)));
  return InodeRecord::parse(oid, records.front().value);
}

ApfsResult<std::vector<DirRecord>> ApfsVolume::read_dir_records(std::uint64_t oid) const {
  const std::vector<RawRecord> records = VANDREL_TRY(read_records(oid, RecordType::dir_record));
  const bool hashed = uses_hashed_dir_keys(superblock_.incompatible_features);
  std::vector<DirRecord> out;
  out.reserve(records.size());
  for (const RawRecord& record : records) {
    auto parsed = DirRecord::parse(record.key, record.value, hashed);
    if (parsed) out.push_back(*std::move(parsed));
  }
  return out;
}

ApfsResult<std::vector<XattrRecord>> ApfsVolume::read_xattr_records(std::uint64_t oid) const {
  const std::vector<RawRecord> records = VANDREL_TRY(read_records(oid, RecordType::xattr));
  std::vector<XattrRecord> out;
  for (const RawRecord& record : records) {
    auto parsed = XattrRecord::parse(record.key, record.value);
    if (parsed) out.push_back(*std::move(parsed));
  }
  return out;
}

ApfsResult<std::vector<ExtentInfo>> ApfsVolume::read_sealed_extents(std::uint64_t stream_id) const {
  // A physical tree: child pointers are block addresses, read like any
  // file-system node (checksum, and decryption where the view has a key).
  const BTreeNode root = VANDREL_TRY(read_fs_node(superblock_.fext_tree_oid));
  const std::vector<RawRecord> records = VANDREL_TRY(scan_records(
      root, [this](std::uint64_t paddr) { return read_fs_node(paddr); }, stream_id, RecordType::sealed_file_extent));
  std::vector<ExtentInfo> out;
  for (const RawRecord& record : records) {
    if (const auto extent = decode_sealed_file_extent(record.key, record.value)) out.push_back(*extent);
  }
  return out;
}

ApfsResult<std::vector<ExtentInfo>> ApfsVolume::read_file_extents(std::uint64_t stream_id) const {
  std::vector<ExtentInfo> out;
  // A sealed volume keeps its file extents in a tree of their own; its
  // file-system tree has none, and reading only that would give zeros.
  if (superblock_.is_sealed() && superblock_.fext_tree_oid != 0)
    out = VANDREL_TRY(read_sealed_extents(stream_id));
  if (out.empty()) {
    const std::vector<RawRecord> records = VANDREL_TRY(read_records(stream_id, RecordType::file_extent));
    for (const RawRecord& record : records) {
      if (const auto extent = decode_file_extent(record.key, record.value)) out.push_back(*extent);
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const ExtentInfo& a, const ExtentInfo& b) { return a.logical_offset < b.logical_offset; });
  return out;
}

bool ApfsVolume::extent_is_encrypted(const ExtentInfo& extent) const {
  if (superblock_.is_unencrypted()) return false;
  return extent.crypto_id != 0 || (superblock_.fs_flags & ApfsSuperblock::kFlagOneKey) != 0;
}

// Reads `out.size()` bytes of `extent` from `piece_start` (an offset within
// the stream), decrypting when the extent is encrypted.
ApfsResult<void> ApfsVolume::read_piece(const ExtentInfo& extent, std::uint64_t piece_start,
                                        host::MutableBytes out) const {
  const std::uint64_t within = piece_start - extent.logical_offset;
  const auto extent_offset = host::checked_mul(extent.phys_block, block_size_);
  if (!extent_offset) return corrupt("extent block {:#x} times block size {} overflows", extent.phys_block, block_size_);
  if (!extent_is_encrypted(extent)) {
    const auto offset = host::checked_add(*extent_offset, within);
    if (!offset) return corrupt("extent block {:#x} plus offset {} overflows", extent.phys_block, within);
    VANDREL_TRY_VOID(reader_->read_exact_at(*offset, out));
    return {};
  }
  if (!key_) return std::unexpected(ApfsError::volume_locked());
  const std::uint64_t unit = kXtsDataUnitSize;
  const std::uint64_t aligned_start = within / unit * unit;
  const std::uint64_t piece_end = within + out.size();
  const std::uint64_t aligned_end = host::saturating_add(piece_end, unit - 1) / unit * unit;
  const auto offset = host::checked_add(*extent_offset, aligned_start);
  if (!offset) return corrupt("extent block {:#x} plus offset {} overflows", extent.phys_block, aligned_start);
  host::Buffer buffer = VANDREL_TRY(reader_->read_vec(*offset, aligned_end - aligned_start));
  const std::uint64_t base = (extent.crypto_id & ~std::uint64_t{4}) != 0 ? extent.crypto_id : extent.phys_block;
  const std::uint64_t first_unit =
      host::saturating_add(host::saturating_mul(base, block_size_ / unit), aligned_start / unit);
  VANDREL_TRY_VOID(key_->decrypt_units(first_unit, buffer));
  std::copy_n(buffer.begin() + static_cast<std::ptrdiff_t>(within - aligned_start), out.size(), out.begin());
  return {};
}

ApfsResult<host::Buffer> ApfsVolume::read_extents_range(const std::vector<ExtentInfo>& extents, std::uint64_t offset,
                                                        std::uint64_t length, std::uint64_t file_size) const {
  const std::uint64_t available = offset >= file_size ? 0 : file_size - offset;
  length = std::min(length, available);
  if (length == 0) return host::Buffer{};
  if (length > kMaxRangeRead)
    return corrupt("read of {} bytes is larger than the limit of {} bytes", length, kMaxRangeRead);
  host::Buffer out(length);
  const std::uint64_t end = offset + length;  // offset + length <= file_size
  for (const ExtentInfo& extent : extents) {
    const std::uint64_t extent_end = host::saturating_add(extent.logical_offset, extent.length_bytes);
    if (offset >= extent_end) continue;
    if (extent.logical_offset >= end) break;
    if (extent.phys_block == 0) continue;
    const std::uint64_t piece_start = std::max(offset, extent.logical_offset);
    const std::uint64_t piece_end = std::min(extent_end, end);
    host::MutableBytes target(out.data() + (piece_start - offset), piece_end - piece_start);
    VANDREL_TRY_VOID(read_piece(extent, piece_start, target));
  }
  return out;
}

ApfsResult<host::Buffer> ApfsVolume::resolve_xattr_bytes(const XattrRecord& xattr) const {
  if (const auto* embedded = std::get_if<host::Buffer>(&xattr.data)) return *embedded;
  const auto& stream = std::get<XattrStream>(xattr.data);
  const std::vector<ExtentInfo> extents = VANDREL_TRY(read_file_extents(stream.oid));
  return read_extents_range(extents, 0, stream.dstream.size, stream.dstream.size);
}

std::uint64_t ApfsVolume::base_file_size(const InodeRecord& inode) {
  const bool compressed = (inode.bsd_flags & InodeRecord::kBsdCompressed) != 0;
  if (inode.dstream && !(compressed && inode.uncompressed_size != 0)) return inode.dstream->size;
  return inode.uncompressed_size;
}

ApfsResult<std::pair<InodeRecord, std::string>> ApfsVolume::resolve_path(std::string_view path) const {
  if (is_locked()) return std::unexpected(ApfsError::volume_locked());
  const std::string normalized = normalize_apfs_path(path);
  if (normalized == "/") {
    InodeRecord root = VANDREL_TRY(read_inode(kRootDirectoryId));
    return std::pair{std::move(root), std::string("/")};
  }
  const bool ignore_case = superblock_.is_case_insensitive();
  std::uint64_t current = kRootDirectoryId;
  std::string resolved;
  std::size_t start = 1;
  while (start <= normalized.size()) {
    const std::size_t slash = std::min(normalized.find('/', start), normalized.size());
    const std::string_view component = std::string_view(normalized).substr(start, slash - start);
    const std::vector<DirRecord> records = VANDREL_TRY(read_dir_records(current));
    const auto match = std::find_if(records.begin(), records.end(), [&](const DirRecord& record) {
      if (record.embedded_nul || !is_usable_name(record.name)) return false;
      return ignore_case ? names_match_ignoring_case(record.name, component) : record.name == component;
    });
    if (match == records.end()) return std::unexpected(ApfsError::path_not_found(normalized));
    current = match->file_id;
    resolved += '/';
    resolved += match->name;
    start = slash + 1;
  }
  InodeRecord inode = VANDREL_TRY(read_inode(current));
  return std::pair{std::move(inode), std::move(resolved)};
}

}  // namespace vandrel::core
