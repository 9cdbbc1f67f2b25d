/*
 * Builds a space report in two stages. While a folder walk runs, each file's size goes into a
 * running total, into a per-extension tally keyed by its lowercased suffix, and into a list of
 * candidates for the largest files. Files directly in the start folder add to the report's own
 * totals. Files deeper down add only to the totals of their top-level folder, which the caller
 * passes in and later hands to add_top_folder, so each byte is counted once. finish consumes the
 * builder after the last add: it ranks each list largest first, trims it, and turns sizes into
 * percentages of the grand total.
 */
#include "vandrel/core/features/space_report.h"

#include <algorithm>

#include "vandrel/core/base/unicode.h"

namespace vandrel::core {
namespace {

// Largest first by `size_of`, ties in their present order, cut to `keep`.
template <typename T, typename SizeOf>
void largest_first(std::vector<T>& items, std::size_t keep, SizeOf size_of) {
  // A stable sort keeps entries of equal size in the order they were added, so ties rank the same
  // on every run.
  std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return size_of(a) > size_of(b); });
  if (items.size() > keep) items.resize(keep);
}

}  // namespace

std::string extension_key(std::string_view name) {
  // Only the text after the last dot counts. "a.tar.GZ" gives ".gz", "README" gives "(no ext)",
  // and "file." gives a lone ".".
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "(no ext)";
  return "." + unicode_lower(name.substr(dot + 1));
}

void SpaceReportBuilder::record_extension(std::string_view name, std::uint64_t size) {
  std::string key = extension_key(name);
  // The map holds each key's position in extensions_. That vector only grows until finish, so the
  // stored index stays valid, and extensions keep the order in which they first appeared.
  const auto [slot, added] = extension_index_.try_emplace(key, extensions_.size());
  if (added) extensions_.push_back(ExtensionStat{.extension = std::move(key)});
  ExtensionStat& stat = extensions_[slot->second];
  stat.count += 1;
  stat.total_bytes += size;
}

void SpaceReportBuilder::add_top_file(std::string_view name, std::string path, std::uint64_t size) {
  totals_.bytes += size;
  totals_.files += 1;
  record_extension(name, size);
  files_.push_back(FileCandidate{.path = std::move(path), .name = std::string(name), .size = size});
}

void SpaceReportBuilder::add_file_below(std::string_view name, std::string path, std::uint64_t size,
                                        SpaceTotals& folder) {
  folder.bytes += size;
  folder.files += 1;
  record_extension(name, size);
  // Once the cap is reached, deeper files are no longer kept as candidates. Their bytes still
  // count in the folder totals and the extension tally.
  if (files_.size() < kMaxFileCandidates)
    files_.push_back(FileCandidate{.path = std::move(path), .name = std::string(name), .size = size});
}

void SpaceReportBuilder::add_top_folder(std::string path, std::string name, const SpaceTotals& below) {
  top_folders_.push_back(SpaceEntry{
      .path = std::move(path), .name = std::move(name), .size_bytes = below.bytes, .file_count = below.files});
  // A top folder's bytes reach the grand total only here, since files below it added to its own
  // totals and not to totals_.
  totals_.bytes += below.bytes;
  totals_.files += below.files;
}

SpaceAnalysisReport SpaceReportBuilder::finish(std::string root_path) && {
  SpaceAnalysisReport report;
  report.root_path = std::move(root_path);
  report.total_bytes = totals_.bytes;
  report.total_files = totals_.files;
  report.total_dirs = folders_;
  // Clamping to 1 avoids dividing by zero on an empty tree, where every percentage then comes out
  // 0. For example, 250 bytes out of 1000 gives 25.0.
  const double total = static_cast<double>(std::max<std::uint64_t>(totals_.bytes, 1));
  const auto percent = [total](std::uint64_t bytes) { return static_cast<double>(bytes) / total * 100.0; };

  largest_first(top_folders_, kTopSpaceFolders, [](const SpaceEntry& entry) { return entry.size_bytes; });
  // Percentages are worked out after trimming, so only entries that are kept get one.
  for (SpaceEntry& folder : top_folders_) folder.percent = percent(folder.size_bytes);
  report.top_folders = std::move(top_folders_);

  largest_first(files_, kTopSpaceFiles, [](const FileCandidate& file) { return file.size; });
  for (FileCandidate& file : files_) {
    report.top_files.push_back(SpaceEntry{.path = std::move(file.path),
                                          .name = std::move(file.name),
                                          .size_bytes = file.size,
                                          .file_count = 1,
                                          .percent = percent(file.size)});
  }
  largest_first(extensions_, kTopExtensions, [](const ExtensionStat& stat) { return stat.total_bytes; });
  for (ExtensionStat& stat : extensions_) stat.percent = percent(stat.total_bytes);
  report.by_extension = std::move(extensions_);
  return report;
}

}  // namespace vandrel::core
