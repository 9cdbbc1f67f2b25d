#include <algorithm>

#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/try.h"

namespace vandrel::core {

ApfsResult<std::vector<ApfsVolume::DirChild>> ApfsVolume::read_children(std::uint64_t directory_oid) const {
  std::vector<DirRecord> records = VANDREL_TRY(read_dir_records(directory_oid));
  std::vector<DirChild> children;
  children.reserve(records.size());
  for (DirRecord& record : records) {
    if (!record.embedded_nul && is_usable_name(record.name)) children.push_back(DirChild{std::move(record), {}});
  }
  // Inodes are read in id order, where they sit side by side in the tree,
  // rather than in the records' hashed order: most are then found in the leaf
  // the previous read ended in.
  std::vector<std::size_t> by_id(children.size());
  for (std::size_t i = 0; i < by_id.size(); ++i) by_id[i] = i;
  std::stable_sort(by_id.begin(), by_id.end(), [&](std::size_t a, std::size_t b) {
    return children[a].record.file_id < children[b].record.file_id;
  });
  for (const std::size_t i : by_id) {
    auto inode = read_inode(children[i].record.file_id);
    if (inode) children[i].inode = *std::move(inode);
  }
  return children;
}

}  // namespace vandrel::core
