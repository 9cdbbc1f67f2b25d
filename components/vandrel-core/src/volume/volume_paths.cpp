#include "vandrel/core/volume/volume.h"

#include <algorithm>

#include "vandrel/core/format/file_kind.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

constexpr std::uint64_t kRootDirectoryId = 2;

}  // namespace

// Names are stored as their owners typed them, surrounding blanks, backslashes and
// control characters included, and listings hand out paths built from those
// names. So a path is first looked up as it stands; only when that finds
// nothing is it read as a user's typing (trimmed, a backslash as a separator), so both
// the listed paths and the forgiving forms resolve.
ApfsResult<std::pair<InodeRecord, std::string>> ApfsVolume::resolve_path(std::string_view path) const {
  if (is_locked()) return std::unexpected(ApfsError::volume_locked());
  const std::string literal = literal_apfs_path(path);
  const std::string normalized = normalize_apfs_path(path);
  if (literal != normalized && literal != "/") {
    auto found = resolve_components(literal);
    if (found || found.error().kind != ApfsErrorKind::path_not_found) return found;
  }
  return resolve_components(normalized);
}

ApfsResult<std::pair<InodeRecord, std::string>> ApfsVolume::resolve_components(const std::string& normalized) const {
  if (normalized == "/") {
    InodeRecord root = VANDREL_TRY(tree_.read_inode(kRootDirectoryId));
    return std::pair{std::move(root), std::string("/")};
  }
  std::uint64_t current = kRootDirectoryId;
  std::string resolved;
  std::size_t start = 1;
  while (start <= normalized.size()) {
    const std::size_t slash = std::min(normalized.find('/', start), normalized.size());
    const std::string_view component = std::string_view(normalized).substr(start, slash - start);
    const std::optional<DirRecord> match = VANDREL_TRY(tree_.find_dir_record(current, component));
    if (!match) return std::unexpected(ApfsError::path_not_found(normalized));
    current = match->file_id;
    resolved += '/';
    resolved += match->name;
    start = slash + 1;
  }
  InodeRecord inode = VANDREL_TRY(tree_.read_inode(current));
  return std::pair{std::move(inode), std::move(resolved)};
}

ApfsResult<host::Buffer> ApfsVolume::read_file_range(std::string_view path, std::uint64_t offset,
                                                     std::uint64_t length) const {
  const auto [inode, resolved] = VANDREL_TRY(resolve_path(path));
  if (file_kind_from_mode(inode.mode) != FileKind::file) return std::unexpected(ApfsError::not_a_file(resolved));
  return data_.read_inode_range(inode, offset, length);
}

ApfsResult<host::Buffer> ApfsVolume::read_file_all(std::string_view path) const {
  const auto [inode, resolved] = VANDREL_TRY(resolve_path(path));
  if (file_kind_from_mode(inode.mode) != FileKind::file) return std::unexpected(ApfsError::not_a_file(resolved));
  // Both roads refuse a size past their cap (the range-read limit, the decmpfs
  // cap) before they allocate, so a damaged size field never sizes a buffer.
  const std::uint64_t size = VANDREL_TRY(data_.effective_file_size(inode));
  return data_.read_inode_range(inode, 0, size);
}

}  // namespace vandrel::core
