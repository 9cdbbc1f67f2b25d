#include <fmt/format.h>

#include <deque>

#include "overlay_internal.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/app/overlay/safe_overlay.h"

// The overlay's two reads of a volume: a folder's subtree, listed before a
// folder is renamed, moved or copied, and the bytes of a volume file staged
// in its new place, read when they are written out.

namespace vandrel::app {

namespace {

constexpr std::uint32_t kMaxSubtreeDepth = 64;
constexpr std::size_t kMaxSubtreeEntries = 1'000'000;

}  // namespace

std::expected<VolumeSubtree, std::string> collect_volume_subtree(const core::ApfsVolume& volume,
                                                                 std::size_t volume_index, std::string_view folder) {
  auto top = volume.stat(folder);
  if (!top) return std::unexpected(top.error().message());
  VolumeSubtree out;
  out.volume_index = volume_index;
  out.folder = top->entry.path;
  const std::string prefix = out.folder == "/" ? out.folder : out.folder + "/";
  // Breadth first, each folder listed once by its own path; a listing hands
  // out each child once, so the walk ends with the tree.
  std::deque<std::pair<std::string, std::uint32_t>> pending{{out.folder, 0}};
  while (!pending.empty()) {
    auto [path, depth] = std::move(pending.front());
    pending.pop_front();
    auto listing = volume.list_dir(path);
    if (!listing) return std::unexpected(listing.error().message());
    for (core::FileEntry& entry : *listing) {
      const bool is_dir = entry.kind == core::FileKind::directory;
      const bool is_link = entry.kind == core::FileKind::symlink && entry.symlink_target.has_value();
      if (!entry.path.starts_with(prefix)) continue;
      if (!is_dir && !is_link && entry.kind != core::FileKind::file) {
        ++out.skipped;  // nothing to stage, but never left out unsaid
        continue;
      }
      if (out.entries.size() == kMaxSubtreeEntries)
        return std::unexpected(fmt::format("Folder {} holds more than {} entries", out.folder, kMaxSubtreeEntries));
      out.entries.push_back(
          {entry.path.substr(prefix.size()), is_dir, entry.size_bytes, is_link ? entry.symlink_target : std::nullopt});
      if (is_dir) {
        if (depth + 1 > kMaxSubtreeDepth)
          return std::unexpected(
              fmt::format("Folder {} is nested deeper than {} folders", out.folder, kMaxSubtreeDepth));
        pending.emplace_back(std::move(entry.path), depth + 1);
      }
    }
  }
  return out;
}

VolumeFileReader container_file_reader(std::shared_ptr<const core::ApfsContainer> container) {
  return [container = std::move(container)](const VolumeFileRef& file, int fd) -> std::expected<void, std::string> {
    auto volume = container->open_volume(file.volume_index);
    if (!volume) return std::unexpected(volume.error().message());
    auto resolved = (*volume)->resolve_path(file.path);
    if (!resolved) return std::unexpected(resolved.error().message());
    std::expected<void, std::string> written;
    auto streamed = (*volume)->data().stream_inode(resolved->first, [&](host::Bytes piece) {
      written = internal::write_all(fd, piece);
      return written.has_value();
    });
    if (!written) return written;
    if (!streamed) return std::unexpected(streamed.error().message());
    return {};
  };
}

}  // namespace vandrel::app
