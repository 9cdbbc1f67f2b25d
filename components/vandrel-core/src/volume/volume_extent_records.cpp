#include "vandrel/core/volume/volume_tree.h"

#include <algorithm>

#include "vandrel/host/try.h"

namespace vandrel::core {

ApfsResult<std::vector<ExtentInfo>> VolumeTree::read_sealed_extents(std::uint64_t stream_id) const {
  // A physical tree: child pointers are block addresses, read like any
  // file-system node (checksum, and decryption where the view has a key).
  const NodeLoader loader = [this](std::uint64_t paddr) -> ApfsResult<BTreeNode> {
    BTreeNode node = VANDREL_TRY(read_fs_node(paddr));
    VANDREL_TRY_VOID(check_node_identity(node, paddr, TreeKind::file_extent, xid_));
    return node;
  };
  const BTreeNode root = VANDREL_TRY(loader(superblock_.fext_tree_oid));
  const std::vector<RawRecord> records =
      VANDREL_TRY(scan_records(root, loader, stream_id, RecordType::sealed_file_extent));
  std::vector<ExtentInfo> out;
  for (const RawRecord& record : records) {
    if (const auto extent = decode_sealed_file_extent(record.key, record.value)) out.push_back(*extent);
  }
  return out;
}

ApfsResult<std::vector<ExtentInfo>> VolumeTree::read_file_extents(std::uint64_t stream_id) const {
  std::vector<ExtentInfo> out;
  // A sealed volume keeps its file extents in a tree of their own; its
  // file-system tree has none, and reading only that would give zeros.
  if (superblock_.is_sealed() && superblock_.fext_tree_oid != 0) out = VANDREL_TRY(read_sealed_extents(stream_id));
  if (out.empty()) out = decode_extents(VANDREL_TRY(read_records(stream_id, RecordType::file_extent)));
  sort_extents(out);
  return out;
}

std::vector<ExtentInfo> VolumeTree::decode_extents(const std::vector<RawRecord>& records) {
  std::vector<ExtentInfo> out;
  for (const RawRecord& record : records) {
    if (const auto extent = decode_file_extent(record.key, record.value)) out.push_back(*extent);
  }
  return out;
}

void VolumeTree::sort_extents(std::vector<ExtentInfo>& extents) {
  std::stable_sort(extents.begin(), extents.end(),
                   [](const ExtentInfo& a, const ExtentInfo& b) { return a.logical_offset < b.logical_offset; });
}

}  // namespace vandrel::core
