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
  for (const std::size_t i : inode_read_order(children, [](const DirChild& child) { return child.record.file_id; })) {
    auto inode = read_inode(children[i].record.file_id);
    if (inode) children[i].inode = *std::move(inode);
  }
  return children;
}

}  // namespace vandrel::core
