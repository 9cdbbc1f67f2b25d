#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vandrel/core/features/space.h"

namespace vandrel::core {

// The key a file counts under in a space report: "." and the Unicode
// lower-cased text after the last dot ("." alone for a name ending in a
// dot), "(no ext)" for a name without a dot.
[[nodiscard]] std::string extension_key(std::string_view name);

// The bytes and files below one folder, or below the start.
struct SpaceTotals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

// Gathers what a space walk meets and turns it into the report: every walk of
// a tree, whatever it reads, keeps the same caps, tallies and order rules.
class SpaceReportBuilder {
 public:
  // A regular file directly in the start folder: always a top-file candidate.
  void add_top_file(std::string_view name, std::string path, std::uint64_t size);
  // A regular file below a folder of the start folder, counted in `folder`;
  // a top-file candidate while fewer than kMaxFileCandidates are kept.
  void add_file_below(std::string_view name, std::string path, std::uint64_t size, SpaceTotals& folder);
  // A folder met below the start, whether or not it is then read.
  void count_folder() { folders_ += 1; }
  // A folder directly in the start folder, with what was found below it.
  void add_top_folder(std::string path, std::string name, const SpaceTotals& below);

  // Largest first (ties in the order met), cut to the report's caps, with the
  // percents against max(total bytes, 1).
  [[nodiscard]] SpaceAnalysisReport finish(std::string root_path) &&;

 private:
  struct FileCandidate {
    std::string path;
    std::string name;
    std::uint64_t size = 0;
  };

  void record_extension(std::string_view name, std::uint64_t size);

  SpaceTotals totals_;
  std::uint64_t folders_ = 0;
  std::vector<SpaceEntry> top_folders_;
  std::vector<FileCandidate> files_;
  // Extension totals in the order each key was first met, so a stable sort
  // gives the same order on every run.
  std::unordered_map<std::string, std::size_t> extension_index_;
  std::vector<ExtensionStat> extensions_;
};

}  // namespace vandrel::core
