#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "overlay_internal.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/app/overlay/safe_overlay.h"
#include "vandrel/core/base/time_text.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/utf8.h"

// The overlay as the user sees it: merged into listings, summarised, and
// written out to a host folder.

namespace vandrel::app {

namespace {

core::IsoTime now_time() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return core::IsoTime::from_ns(
      static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since).count()));
}

core::FileEntry overlay_entry(const std::string& key, bool is_dir, std::uint64_t size, std::string label) {
  core::FileEntry entry;
  entry.name = std::string(host::last_path_part(key));
  entry.path = key;
  entry.kind = is_dir ? core::FileKind::directory : core::FileKind::file;
  entry.size_bytes = size;
  entry.alloced_bytes = size;
  entry.mode = is_dir ? 0755 : 0644;
  entry.permissions = is_dir ? "drwxr-xr-x" : "-rw-r--r--";
  entry.modified_iso = now_time();
  entry.compression_label = std::move(label);
  return entry;
}

}  // namespace

std::uint64_t SafeOverlay::staged_size(const StagedFile& file) const {
  if (file.volume_file) return file.volume_file->size_bytes;
  if (file.link_target) return file.link_target->size();
  struct stat status{};
  return ::stat(file.host_path.c_str(), &status) == 0 ? static_cast<std::uint64_t>(status.st_size) : 0;
}

std::vector<core::FileEntry> SafeOverlay::merge_dir_entries(std::string_view folder,
                                                            std::vector<core::FileEntry> listing) const {
  // Merged in place: a wide folder's listing is tens of megabytes, and a
  // second list beside it (with a copy of every path) once doubled what a
  // listing held at its peak. A path keeps the place where it first shows,
  // with the value it has last.
  const std::string dir = key_for(folder);
  const std::size_t listed = listing.size();
  std::vector<bool> dropped(listed, false);
  std::vector<core::FileEntry> added;
  {
    // Keys view the paths of listed entries, which neither move nor change
    // while the map lives (an entry given another value is keyed again), or
    // the overlay's own keys. Places from `listed` on are in `added`.
    std::unordered_map<std::string_view, std::size_t> by_path;
    by_path.reserve(listed);
    const auto put = [&](core::FileEntry entry, std::string_view key) {
      if (const auto found = by_path.find(key); found != by_path.end()) {
        const std::size_t kept = found->second;
        by_path.erase(found);
        core::FileEntry& target = kept < listed ? listing[kept] : added[kept - listed];
        target = std::move(entry);
        by_path.emplace(key, kept);
      } else {
        by_path.emplace(key, listed + added.size());
        added.push_back(std::move(entry));
      }
    };
    for (std::size_t i = 0; i < listed; ++i) {
      core::FileEntry& entry = listing[i];
      // Listings hand out paths in the volume's own spelling: taken as they stand.
      if (is_deleted_key(core::literal_apfs_path(entry.path))) {
        dropped[i] = true;
      } else if (const auto found = by_path.find(entry.path); found != by_path.end()) {
        dropped[i] = true;
        const std::size_t kept = found->second;
        by_path.erase(found);
        listing[kept] = std::move(entry);
        by_path.emplace(listing[kept].path, kept);
      } else {
        by_path.emplace(entry.path, i);
      }
    }
    for (const std::string& key : created_dirs_) {
      if (internal::key_parent(key) != dir || key == "/" || is_deleted_key(key) || by_path.contains(key)) continue;
      put(overlay_entry(key, true, 0, "Overlay (+Yeni)"), key);
    }
    for (const auto& [key, file] : files_) {
      if (internal::key_parent(key) != dir || key == "/" || is_deleted_key(key)) continue;
      core::FileEntry entry = overlay_entry(key, false, staged_size(file), "Overlay (" + file.action + ")");
      if (file.link_target) {
        entry.kind = core::FileKind::symlink;
        entry.mode = 0755;
        entry.permissions = "lrwxr-xr-x";
        entry.symlink_target = file.link_target;
      }
      put(std::move(entry), key);
    }
  }
  std::size_t next = 0;
  for (std::size_t i = 0; i < listed; ++i) {
    if (dropped[i]) continue;
    if (next != i) listing[next] = std::move(listing[i]);
    ++next;
  }
  listing.erase(listing.begin() + static_cast<std::ptrdiff_t>(next), listing.end());
  listing.insert(listing.end(), std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()));
  core::sort_listing(listing);
  return listing;
}

OverlaySummary SafeOverlay::summary() const {
  std::vector<OverlayChange> changes;
  changes.reserve(created_dirs_.size() + files_.size() + deleted_.size());
  for (const std::string& key : created_dirs_) changes.push_back({key, "mkdir", 0, std::nullopt});
  for (const auto& [key, file] : files_) {
    changes.push_back({key, file.action, staged_size(file), file.renamed_from});
  }
  for (const std::string& key : deleted_) changes.push_back({key, "deleted", 0, std::nullopt});
  // Byte order of the paths; equal paths keep mkdir, file, deleted order.
  std::stable_sort(changes.begin(), changes.end(),
                   [](const OverlayChange& a, const OverlayChange& b) { return a.path < b.path; });
  OverlaySummary out;
  out.staging_dir = host::to_valid_utf8(staging_path_.native());
  out.change_count = changes.size();
  out.active = out.change_count > 0;
  out.changes = std::move(changes);
  return out;
}

OverlayResult<std::uint64_t> SafeOverlay::apply_to_host_dir(const std::filesystem::path& destination,
                                                            const VolumeFileReader& reader) const {
  if (destination.native().find('\0') != std::string::npos)
    return std::unexpected(std::string("Host path holds a NUL byte"));
  // The destination is the user's choice, links in its own path included;
  // below it nothing is followed, so a planted link cannot lead outside.
  auto dest = host::HostDir::create(destination);
  if (!dest) return std::unexpected(dest.error().message);

  std::vector<std::string> dirs(created_dirs_.begin(), created_dirs_.end());
  std::sort(dirs.begin(), dirs.end());
  // Temporaries an apply that was killed left in a folder written to again
  // go first; each folder is looked at once.
  std::unordered_set<std::string> swept;
  const auto sweep = [&](const std::string& folder) {
    if (swept.insert(folder).second) internal::sweep_temporaries(*dest, folder);
  };
  std::uint64_t count = 0;
  for (const std::string& key : dirs) {
    if (key == "/") continue;
    if (auto made = dest->make_dirs(key.substr(1)); !made) return std::unexpected(made.error().message);
    ++count;
  }
  std::vector<const std::pair<const std::string, StagedFile>*> staged;
  staged.reserve(files_.size());
  for (const auto& item : files_) staged.push_back(&item);
  std::sort(staged.begin(), staged.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  for (const auto* item : staged) {
    const std::string& key = item->first;
    const std::string rel = VANDREL_TRY(relative_for(key));
    const std::string parent = internal::key_parent(key);
    if (parent != "/")
      if (auto made = dest->make_dirs(parent.substr(1)); !made) return std::unexpected(made.error().message);
    sweep(parent == "/" ? std::string() : parent.substr(1));
    if (const auto& target = item->second.link_target) {
      // Made under a temporary name and renamed into place, so a planted
      // entry is refused as for a file.
      const std::string temp = VANDREL_TRY(internal::temporary_name(parent == "/" ? "" : parent.substr(1)));
      if (auto made = dest->make_symlink(temp, *target); !made) return std::unexpected(made.error().message);
      if (auto moved = dest->rename(temp, rel, host::Replace::kRegularFile); !moved) {
        if (auto removed = dest->remove_file(temp); !removed) {
        }
        return std::unexpected(moved.error().message);
      }
      ++count;
      continue;
    }
    if (const auto& origin = item->second.volume_file) {
      if (!reader)
        return std::unexpected(
            fmt::format("Staged file {} reads its bytes from the volume, which is not open", host::to_valid_utf8(key)));
      VANDREL_TRY_VOID(internal::write_via_sibling(
          *dest, rel, [&](int fd) { return reader(*origin, fd); }, 0600, host::Replace::kRegularFile));
      ++count;
      continue;
    }
    auto status = staging_.stat(rel);
    if (!status) return std::unexpected(status.error().message);
    VANDREL_TRY_VOID(internal::copy_host_file(staging_, rel, *dest, rel, status->st_mode & 07777));
    ++count;
  }
  return count;
}

}  // namespace vandrel::app
