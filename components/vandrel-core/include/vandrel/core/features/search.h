#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/core/base/error.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/core/volume/entries.h"
#include "vandrel/core/volume/volume.h"

namespace vandrel::core {

// What a name search looks for.
struct SearchQuery {
  std::string query{};  // a substring of the lower-cased name, or a pattern
  bool use_regex = false;
  std::optional<std::string> extension{};   // leading dots and letter case do not matter
  std::size_t limit = 0;                    // 0: kDefaultSearchLimit
  std::optional<std::uint64_t> min_size{};  // inclusive
  std::optional<std::uint64_t> max_size{};  // inclusive
  std::optional<FileKind> kind{};
};

inline constexpr std::size_t kDefaultSearchLimit = 500;
inline constexpr std::size_t kMaxSearchLimit = 5000;
// Folders deeper than this below the start are not read, by the search and
// by the space analysis alike.
inline constexpr std::uint32_t kMaxFolderDepth = 64;
// Patterns compile into a program and a matching cache of at most this many
// bytes together; a larger pattern does not compile.
inline constexpr std::int64_t kRegexMemoryLimit = std::int64_t{2} << 20;

// The entries below `start` (the start itself excluded) whose names match, in
// pre-order of the directory records, at most the effective limit of them.
// Fails with the errors of resolving `start`, "Invalid regex: {}" for a
// pattern that does not compile, and the first error reading a folder's
// records; an inode that does not read drops only its entry. A folder that is
// already on the current path (a damaged record pointing back at an
// ancestor) is not entered again.
[[nodiscard]] ApfsResult<std::vector<FileEntry>> search(const ApfsVolume& volume, std::string_view start,
                                                        const SearchQuery& query);

// The size the search's size filter and the space analysis go by: 0 for a
// directory, else the inode's base size (no decmpfs header is read).
[[nodiscard]] std::uint64_t walk_size(const InodeRecord& inode);

}  // namespace vandrel::core
