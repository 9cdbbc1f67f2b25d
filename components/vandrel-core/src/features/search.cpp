/*
 * Searches a volume's folder tree below a start path for entries matching a query. `search`
 * resolves the start folder and builds the NameMatcher. It then hands both to a one-shot Search
 * object that walks the tree depth-first. Matches are collected until the result limit or the
 * depth limit is reached. Recursion is skipped only into a folder already on the current descent
 * path, which stops loops through cyclic folder links.
 */
#include "vandrel/core/features/search.h"

#include <algorithm>

#include "vandrel/core/features/name_match.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

class Search {
 public:
  Search(const ApfsVolume& volume, const SearchQuery& query, NameMatcher matcher)
      : volume_(volume),
        query_(query),
        matcher_(std::move(matcher)),
        limit_(effective_search_limit(query.limit, kDefaultSearchLimit, kMaxSearchLimit)) {}

  // The start folder goes on the path first, so a child leading back to it is not entered.
  [[nodiscard]] ApfsResult<std::vector<FileEntry>> run(const InodeRecord& start, const std::string& path) {
    on_path_.push_back(start.inode);
    VANDREL_TRY_VOID(visit(start.inode, path, 0));
    return std::move(results_);
  }

 private:
  [[nodiscard]] ApfsResult<void> visit(std::uint64_t folder, const std::string& path, std::uint32_t depth) {
    // Once the limit is reached, every pending level returns without reading further folders.
    if (depth > kMaxFolderDepth || results_.size() >= limit_) return {};
    const std::vector<VolumeTree::DirChild> children = VANDREL_TRY(volume_.tree().read_children(folder));
    for (const VolumeTree::DirChild& child : children) {
      if (results_.size() >= limit_) break;
      // Children whose inode could not be read are passed over silently.
      if (!child.inode) continue;
      const InodeRecord& inode = *child.inode;
      std::string child_path = join_apfs_path(path, child.record.name);
      const bool is_directory = file_kind_from_mode(inode.mode) == FileKind::directory;
      // A matching folder is both reported and descended into.
      if (matches(child.record.name, inode))
        results_.push_back(
            volume_.build_file_entry(inode, child.record.name, child_path, ApfsVolume::EntryDetail::listing));
      // Only ancestors are checked, so a folder reachable by two separate paths is searched once
      // per path.
      if (!is_directory || std::find(on_path_.begin(), on_path_.end(), inode.inode) != on_path_.end()) continue;
      on_path_.push_back(inode.inode);
      VANDREL_TRY_VOID(visit(inode.inode, child_path, depth + 1));
      on_path_.pop_back();
    }
    return {};
  }

  [[nodiscard]] bool matches(const std::string& name, const InodeRecord& inode) const {
    if (!matcher_.matches(name)) return false;
    if (query_.kind && file_kind_from_mode(inode.mode) != *query_.kind) return false;
    // Folders have a walk size of 0, so any `min_size` above zero leaves them out.
    const std::uint64_t size = walk_size(inode);
    if (query_.min_size && size < *query_.min_size) return false;
    if (query_.max_size && size > *query_.max_size) return false;
    return true;
  }

  const ApfsVolume& volume_;
  const SearchQuery& query_;
  NameMatcher matcher_;
  std::size_t limit_;
  std::vector<std::uint64_t> on_path_;  // folder inodes from the start down to the current one
  std::vector<FileEntry> results_;
};

}  // namespace

std::uint64_t walk_size(const InodeRecord& inode) {
  return file_kind_from_mode(inode.mode) == FileKind::directory ? 0 : FileData::base_file_size(inode);
}

ApfsResult<std::vector<FileEntry>> search(const ApfsVolume& volume, std::string_view start, const SearchQuery& query) {
  const auto [folder, path] = VANDREL_TRY(volume.resolve_path(start));
  auto matcher = NameMatcher::create(query);
  // A bad regex is reported as a `corrupt` error that carries the matcher's message.
  if (!matcher) return corrupt("{}", matcher.error());
  return Search(volume, query, std::move(*matcher)).run(folder, path);
}

}  // namespace vandrel::core
