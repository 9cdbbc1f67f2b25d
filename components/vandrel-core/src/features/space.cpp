#include "vandrel/core/features/space.h"

#include <algorithm>

#include "vandrel/core/features/search.h"
#include "vandrel/core/features/space_report.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

// What a file takes: its base size, but only what is allocated to it when its
// record cannot be trusted (its size runs past its allocation, or its fields
// do not parse), so a damaged size never counts bytes that are not there.
std::uint64_t space_size(const InodeRecord& inode) {
  if (!FileData::check_file_record(inode)) return inode.dstream ? inode.dstream->alloced_size : 0;
  return walk_size(inode);
}

// Never fails below the start folder: what does not read adds nothing.
class SpaceWalk {
 public:
  explicit SpaceWalk(const ApfsVolume& volume) : volume_(volume) {}

  [[nodiscard]] ApfsResult<SpaceAnalysisReport> run(const InodeRecord& start, const std::string& path) && {
    const std::vector<VolumeTree::DirChild> children = VANDREL_TRY(volume_.tree().read_children(start.inode));
    on_path_.push_back(start.inode);
    for (const VolumeTree::DirChild& child : children) {
      if (!child.inode) continue;
      const InodeRecord& inode = *child.inode;
      std::string child_path = join_apfs_path(path, child.record.name);
      switch (file_kind_from_mode(inode.mode)) {
        case FileKind::directory: {
          builder_.count_folder();
          SpaceTotals below;
          if (std::find(on_path_.begin(), on_path_.end(), inode.inode) == on_path_.end())
            walk(inode.inode, child_path, 1, below);
          builder_.add_top_folder(std::move(child_path), child.record.name, below);
          break;
        }
        case FileKind::file:
          builder_.add_top_file(child.record.name, std::move(child_path), space_size(inode));
          break;
        default:
          break;
      }
    }
    return std::move(builder_).finish(path);
  }

 private:
  void walk(std::uint64_t folder, const std::string& path, std::uint32_t depth, SpaceTotals& totals) {
    if (depth > kMaxFolderDepth) return;
    auto children = volume_.tree().read_children(folder);
    if (!children) return;
    on_path_.push_back(folder);
    for (const VolumeTree::DirChild& child : *children) {
      if (!child.inode) continue;
      const InodeRecord& inode = *child.inode;
      const FileKind kind = file_kind_from_mode(inode.mode);
      if (kind == FileKind::directory) {
        builder_.count_folder();
        if (std::find(on_path_.begin(), on_path_.end(), inode.inode) == on_path_.end())
          walk(inode.inode, join_apfs_path(path, child.record.name), depth + 1, totals);
      } else if (kind == FileKind::file) {
        builder_.add_file_below(child.record.name, join_apfs_path(path, child.record.name), space_size(inode), totals);
      }
    }
    on_path_.pop_back();
  }

  const ApfsVolume& volume_;
  SpaceReportBuilder builder_;
  std::vector<std::uint64_t> on_path_;  // folder inodes from the start down to the current one
};

}  // namespace

ApfsResult<SpaceAnalysisReport> analyze_space(const ApfsVolume& volume, std::string_view start) {
  const auto [folder, path] = VANDREL_TRY(volume.resolve_path(start));
  if (file_kind_from_mode(folder.mode) != FileKind::directory) return std::unexpected(ApfsError::not_a_directory(path));
  return SpaceWalk(volume).run(folder, path);
}

}  // namespace vandrel::core
