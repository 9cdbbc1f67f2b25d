#include "vandrel/core/volume/volume.h"

#include <algorithm>

#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/core/base/unicode.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

constexpr std::uint64_t kRootDirectoryId = 2;

}  // namespace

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
