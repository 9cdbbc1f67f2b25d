/*
 * Lists a directory's children with their inodes. Records with an embedded NUL or an unusable name
 * are dropped. The inodes are then read in the order inode_read_order gives, and each result goes
 * back to its child's place.
 */
#include <algorithm>

#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/core/volume/volume_tree.h"
#include "vandrel/host/try.h"
#include "volume_internal.h"

namespace vandrel::core {

ApfsResult<std::vector<VolumeTree::DirChild>> VolumeTree::read_children(std::uint64_t directory_oid) const {
  std::vector<DirChild> children;
  VANDREL_TRY_VOID(visit_dir_records(directory_oid, [&](DirRecord record) {
    if (!record.embedded_nul && is_usable_name(record.name)) children.push_back(DirChild{std::move(record), {}});
  }));
  const std::vector<std::size_t> order =
      inode_read_order(children, [](const DirChild& child) { return child.record.file_id; });
  std::vector<std::uint64_t> ids(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) ids[k] = children[order[k]].record.file_id;
  // k indexes ids, so order[k] maps the result back to its child. A child whose inode fails to
  // read keeps the empty inode it was made with, and the listing itself does not fail.
  read_inodes(ids, [&](std::size_t k, ApfsResult<InodeRecord> inode) {
    if (inode) children[order[k]].inode = *std::move(inode);
  });
  return children;
}

}  // namespace vandrel::core
