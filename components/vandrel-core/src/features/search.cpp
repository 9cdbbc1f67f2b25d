#include "vandrel/core/features/search.h"

#include <re2/re2.h>

#include <algorithm>
#include <memory>

#include "vandrel/core/base/unicode.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The name's text after its last dot equals `extension` (already lower-cased)
// in length, ASCII letters compared without regard to case.
bool has_extension(std::string_view name, std::string_view extension) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string_view tail = name.substr(dot + 1);
  return tail.size() == extension.size() &&
         std::equal(tail.begin(), tail.end(), extension.begin(), [](char a, char b) { return ascii_lower(a) == b; });
}

class Search {
 public:
  Search(const ApfsVolume& volume, const SearchQuery& query, const RE2* pattern)
      : volume_(volume),
        query_(query),
        pattern_(pattern),
        lower_query_(unicode_lower(query.query)),
        limit_(query.limit == 0 ? kDefaultSearchLimit : std::min(query.limit, kMaxSearchLimit)) {
    if (query.extension) {
      const std::size_t first = query.extension->find_first_not_of('.');
      extension_ = unicode_lower(first == std::string::npos ? "" : query.extension->substr(first));
    }
  }

  [[nodiscard]] ApfsResult<std::vector<FileEntry>> run(const InodeRecord& start, const std::string& path) {
    on_path_.push_back(start.inode);
    VANDREL_TRY_VOID(visit(start.inode, path, 0));
    return std::move(results_);
  }

 private:
  [[nodiscard]] ApfsResult<void> visit(std::uint64_t folder, const std::string& path, std::uint32_t depth) {
    if (depth > kMaxFolderDepth || results_.size() >= limit_) return {};
    const std::vector<ApfsVolume::DirChild> children = VANDREL_TRY(volume_.read_children(folder));
    for (const ApfsVolume::DirChild& child : children) {
      if (results_.size() >= limit_) break;
      if (!child.inode) continue;
      const InodeRecord& inode = *child.inode;
      std::string child_path = join_apfs_path(path, child.record.name);
      const bool is_directory = file_kind_from_mode(inode.mode) == FileKind::directory;
      if (matches(child.record.name, inode))
        results_.push_back(volume_.build_file_entry(inode, child.record.name, child_path, ApfsVolume::EntryDetail::listing));
      if (!is_directory || std::find(on_path_.begin(), on_path_.end(), inode.inode) != on_path_.end()) continue;
      on_path_.push_back(inode.inode);
      VANDREL_TRY_VOID(visit(inode.inode, child_path, depth + 1));
      on_path_.pop_back();
    }
    return {};
  }

  [[nodiscard]] bool matches(const std::string& name, const InodeRecord& inode) const {
    if (pattern_ != nullptr) {
      if (!RE2::PartialMatch(name, *pattern_)) return false;
    } else if (!lower_query_.empty() && unicode_lower(name).find(lower_query_) == std::string::npos) {
      return false;
    }
    if (query_.kind && file_kind_from_mode(inode.mode) != *query_.kind) return false;
    if (extension_ && !has_extension(name, *extension_)) return false;
    const std::uint64_t size = walk_size(inode);
    if (query_.min_size && size < *query_.min_size) return false;
    if (query_.max_size && size > *query_.max_size) return false;
    return true;
  }

  const ApfsVolume& volume_;
  const SearchQuery& query_;
  const RE2* pattern_;
  std::string lower_query_;
  std::optional<std::string> extension_;
  std::size_t limit_;
  std::vector<std::uint64_t> on_path_;  // folder inodes from the start down to the current one
  std::vector<FileEntry> results_;
};

}  // namespace

std::uint64_t walk_size(const InodeRecord& inode) {
  return file_kind_from_mode(inode.mode) == FileKind::directory ? 0 : ApfsVolume::base_file_size(inode);
}

ApfsResult<std::vector<FileEntry>> search(const ApfsVolume& volume, std::string_view start,
                                          const SearchQuery& query) {
  const auto [folder, path] = VANDREL_TRY(volume.resolve_path(start));
  std::unique_ptr<RE2> pattern;
  if (query.use_regex && !query.query.empty()) {
    RE2::Options options;
    options.set_max_mem(kRegexMemoryLimit);
    options.set_log_errors(false);
    pattern = std::make_unique<RE2>(query.query, options);
    if (!pattern->ok()) return corrupt("Invalid regex: {}", pattern->error());
  }
  return Search(volume, query, pattern.get()).run(folder, path);
}

}  // namespace vandrel::core
