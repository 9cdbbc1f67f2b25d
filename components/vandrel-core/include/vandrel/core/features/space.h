#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/core/base/error.h"
#include "vandrel/core/volume/volume.h"

namespace vandrel::core {

// A folder or file of a space report.
struct SpaceEntry {
  std::string path;
  std::string name;
  std::uint64_t size_bytes = 0;
  std::uint64_t file_count = 0;  // files below a folder at every level; 1 for a file
  double percent = 0;            // of the report's total, computed against at least 1

  friend bool operator==(const SpaceEntry&, const SpaceEntry&) = default;
};

// The files of one extension key: "." and the lower-cased text after the last
// dot, "." for a name ending in a dot, "(no ext)" for a name without one.
struct ExtensionStat {
  std::string extension;
  std::uint64_t count = 0;
  std::uint64_t total_bytes = 0;
  double percent = 0;

  friend bool operator==(const ExtensionStat&, const ExtensionStat&) = default;
};

// Where the bytes below a folder go.
struct SpaceAnalysisReport {
  std::string root_path;
  std::uint64_t total_bytes = 0;  // regular files only, by their base size
  std::uint64_t total_files = 0;
  std::uint64_t total_dirs = 0;         // the start folder not counted
  std::vector<SpaceEntry> top_folders;  // the start folder's own subfolders
  std::vector<SpaceEntry> top_files;
  std::vector<ExtensionStat> by_extension;

  friend bool operator==(const SpaceAnalysisReport&, const SpaceAnalysisReport&) = default;
};

inline constexpr std::size_t kTopSpaceFolders = 20;
inline constexpr std::size_t kTopSpaceFiles = 20;
inline constexpr std::size_t kTopExtensions = 15;
// Files met below the start folder's own level that may still become top
// files; later ones count in every total but are not kept, so memory does not
// grow with the volume. The start folder's own files are always kept.
inline constexpr std::size_t kMaxFileCandidates = 10'000;

// Totals every regular file below `start`, at most kMaxFolderDepth folders
// deep. Fails with the errors of resolving `start`, NotADirectory, and the
// error of reading the start folder's own records; anything unreadable below
// it adds nothing. A folder already on the current path (a damaged record
// pointing back at an ancestor) counts as a folder but is not entered again.
// Every list is largest first; ties keep the order in which they were met, so
// the same volume always gives the same report.
[[nodiscard]] ApfsResult<SpaceAnalysisReport> analyze_space(const ApfsVolume& volume, std::string_view start);

}  // namespace vandrel::core
