#include "vandrel/core/features/space.h"

#include <algorithm>
#include <unordered_map>

#include "vandrel/core/base/unicode.h"
#include "vandrel/core/features/search.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

std::string extension_key(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return "(no ext)";
  return "." + unicode_lower(name.substr(dot + 1));
}

// Extension totals in the order each key was first met, so sorting them
// stably gives the same order on every run.
class ExtensionTable {
 public:
  void record(std::string_view name, std::uint64_t size) {
    std::string key = extension_key(name);
    const auto [slot, added] = index_.try_emplace(key, stats_.size());
    if (added) stats_.push_back(ExtensionStat{.extension = std::move(key)});
    ExtensionStat& stat = stats_[slot->second];
    stat.count += 1;
    stat.total_bytes += size;
  }
  [[nodiscard]] std::vector<ExtensionStat> take() { return std::move(stats_); }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<ExtensionStat> stats_;
};

struct FileCandidate {
  std::string path;
  std::string name;
  std::uint64_t size = 0;
};

struct Totals {
  std::uint64_t bytes = 0;
  std::uint64_t files = 0;
};

class SpaceWalk {
 public:
  explicit SpaceWalk(const ApfsVolume& volume) : volume_(volume) {}

  [[nodiscard]] ApfsResult<SpaceAnalysisReport> run(const InodeRecord& start, const std::string& path) {
    SpaceAnalysisReport report;
    report.root_path = path;
    std::vector<SpaceEntry> folders;
    const std::vector<ApfsVolume::DirChild> children = VANDREL_TRY(volume_.read_children(start.inode));
    on_path_.push_back(start.inode);
    for (const ApfsVolume::DirChild& child : children) {
      if (!child.inode) continue;
      const InodeRecord& inode = *child.inode;
      std::string child_path = join_apfs_path(path, child.record.name);
      switch (file_kind_from_mode(inode.mode)) {
        case FileKind::directory: {
          folders_ += 1;
          Totals below;
          if (std::find(on_path_.begin(), on_path_.end(), inode.inode) == on_path_.end())
            walk(inode.inode, child_path, 1, below);
          folders.push_back(SpaceEntry{
              .path = std::move(child_path), .name = child.record.name, .size_bytes = below.bytes, .file_count = below.files});
          totals_.bytes += below.bytes;
          totals_.files += below.files;
          break;
        }
        case FileKind::file:
          add_file(child.record.name, std::move(child_path), walk_size(inode), totals_, true);
          break;
        default:
          break;
      }
    }
    report.total_bytes = totals_.bytes;
    report.total_files = totals_.files;
    report.total_dirs = folders_;
    const double total = static_cast<double>(std::max<std::uint64_t>(totals_.bytes, 1));
    const auto percent = [total](std::uint64_t bytes) { return static_cast<double>(bytes) / total * 100.0; };

    largest_first(folders, kTopSpaceFolders, [](const SpaceEntry& entry) { return entry.size_bytes; });
    for (SpaceEntry& folder : folders) folder.percent = percent(folder.size_bytes);
    report.top_folders = std::move(folders);

    largest_first(files_, kTopSpaceFiles, [](const FileCandidate& file) { return file.size; });
    for (FileCandidate& file : files_) {
      report.top_files.push_back(SpaceEntry{.path = std::move(file.path),
                                            .name = std::move(file.name),
                                            .size_bytes = file.size,
                                            .file_count = 1,
                                            .percent = percent(file.size)});
    }
    std::vector<ExtensionStat> extensions = extensions_.take();
    largest_first(extensions, kTopExtensions, [](const ExtensionStat& stat) { return stat.total_bytes; });
    for (ExtensionStat& stat : extensions) stat.percent = percent(stat.total_bytes);
    report.by_extension = std::move(extensions);
    return report;
  }

 private:
  // Never fails: what does not read adds nothing.
  void walk(std::uint64_t folder, const std::string& path, std::uint32_t depth, Totals& totals) {
    if (depth > kMaxFolderDepth) return;
    auto children = volume_.read_children(folder);
    if (!children) return;
    on_path_.push_back(folder);
    for (const ApfsVolume::DirChild& child : *children) {
      if (!child.inode) continue;
      const InodeRecord& inode = *child.inode;
      const FileKind kind = file_kind_from_mode(inode.mode);
      if (kind == FileKind::directory) {
        folders_ += 1;
        if (std::find(on_path_.begin(), on_path_.end(), inode.inode) == on_path_.end())
          walk(inode.inode, join_apfs_path(path, child.record.name), depth + 1, totals);
      } else if (kind == FileKind::file) {
        add_file(child.record.name, join_apfs_path(path, child.record.name), walk_size(inode), totals, false);
      }
    }
    on_path_.pop_back();
  }

  void add_file(const std::string& name, std::string path, std::uint64_t size, Totals& totals, bool top_level) {
    totals.bytes += size;
    totals.files += 1;
    extensions_.record(name, size);
    if (top_level || files_.size() < kMaxFileCandidates)
      files_.push_back(FileCandidate{.path = std::move(path), .name = name, .size = size});
  }

  // Largest first by `size_of`, ties in their present order, cut to `keep`.
  template <typename T, typename SizeOf>
  static void largest_first(std::vector<T>& items, std::size_t keep, SizeOf size_of) {
    std::stable_sort(items.begin(), items.end(), [&](const T& a, const T& b) { return size_of(a) > size_of(b); });
    if (items.size() > keep) items.resize(keep);
  }

  const ApfsVolume& volume_;
  Totals totals_;
  std::uint64_t folders_ = 0;
  std::vector<std::uint64_t> on_path_;  // folder inodes from the start down to the current one
  std::vector<FileCandidate> files_;
  ExtensionTable extensions_;
};

}  // namespace

ApfsResult<SpaceAnalysisReport> analyze_space(const ApfsVolume& volume, std::string_view start) {
  const auto [folder, path] = VANDREL_TRY(volume.resolve_path(start));
  if (file_kind_from_mode(folder.mode) != FileKind::directory) return std::unexpected(ApfsError::not_a_directory(path));
  return SpaceWalk(volume).run(folder, path);
}

nlohmann::ordered_json json_of(const SpaceEntry& entry) {
  return nlohmann::ordered_json{{"path", entry.path},
                                {"name", entry.name},
                                {"sizeBytes", entry.size_bytes},
                                {"fileCount", entry.file_count},
                                {"percent", entry.percent}};
}

nlohmann::ordered_json json_of(const ExtensionStat& stat) {
  return nlohmann::ordered_json{{"extension", stat.extension},
                                {"count", stat.count},
                                {"totalBytes", stat.total_bytes},
                                {"percent", stat.percent}};
}

nlohmann::ordered_json json_of(const SpaceAnalysisReport& report) {
  const auto array_of = [](const auto& items) {
    nlohmann::ordered_json array = nlohmann::ordered_json::array();
    for (const auto& item : items) array.push_back(json_of(item));
    return array;
  };
  return nlohmann::ordered_json{{"rootPath", report.root_path},
                                {"totalBytes", report.total_bytes},
                                {"totalFiles", report.total_files},
                                {"totalDirs", report.total_dirs},
                                {"topFolders", array_of(report.top_folders)},
                                {"topFiles", array_of(report.top_files)},
                                {"byExtension", array_of(report.by_extension)}};
}

}  // namespace vandrel::core
