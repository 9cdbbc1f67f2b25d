#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/block/discovery.h"
#include "vandrel/block/partition_map.h"
#include "vandrel/app/mounted/mounted_writes.h"
#include "vandrel/core/features/export.h"
#include "vandrel/core/features/search.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/features/space.h"
#include "vandrel/core/features/verify.h"
#include "vandrel/core/volume/entries.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/host/unique_fd.h"

namespace vandrel::app {

// The container UUID text of every mounted session, which has no container.
inline constexpr std::string_view kMountedContainerUuid = "MOUNTED-APFS";
inline constexpr std::string_view kMountedSourceKind = "mounted-apfs";

// One volume that the system has mounted: a disk's APFS volume on its mount
// point, or the one folder of a folder source.
struct MountedVolumeEntry {
  std::string device_identifier;  // empty for a folder source
  std::string name;
  std::string uuid;
  std::filesystem::path mount_point;  // as given, not made canonical
  std::string role;
  std::uint64_t index = 0;
  std::uint64_t used_bytes = 0;
  bool is_encrypted = false;
  bool is_case_insensitive = true;

  friend bool operator==(const MountedVolumeEntry&, const MountedVolumeEntry&) = default;
};

// What statvfs says of the file system holding a host path.
struct MountStats {
  std::optional<std::uint64_t> free_bytes;
  std::uint64_t total_bytes = 0;
  std::string container_uuid{kMountedContainerUuid};
  std::string device_identifier;
};

// Never fails: a path holding NUL or one statvfs refuses gives no free bytes
// and a total of 0.
[[nodiscard]] MountStats query_mount_stats(const std::filesystem::path& path);

// A volume path mapped onto the host: the host path below the volume's mount
// point (as joined, not made canonical) and the volume path it stands for.
struct ResolvedPath {
  std::filesystem::path host_path;
  std::string apfs_path;
};

// An entry opened for reading its bytes (a preview's window).
struct MountedReadable {
  host::UniqueFd file;
  std::uint64_t own_size = 0;  // the entry's own length: a final link's, as lstat gives it
  std::string apfs_path;       // the volume path it stands for
};

// Volumes that the system has mounted, served through the host file system.
// Built once by `try_open_for_path` and never changed, so any number of
// workers may share it without a lock.
//
// Every operation maps its volume path through the path shield first: a path
// whose existing part leads outside the volume's root through a symbolic link
// is refused, and one that cannot be checked is refused too. What the shield
// accepts is then opened beneath the volume's root by descriptor, so a link
// planted after the check fails the operation instead of leading outside.
// No descriptor is kept between calls: a mount point stays free to unmount.
class MountedApfsSession {
 public:
  // A folder (without a regular "Info.plist") opens as one volume; anything
  // else is looked up among the disks of `disks`, or of a discovery run here
  // when none is lent.
  [[nodiscard]] static std::expected<std::shared_ptr<const MountedApfsSession>, std::string> try_open_for_path(
      const std::filesystem::path& source, const block::DiskDiscoveryReport* disks = nullptr);

  [[nodiscard]] const std::string& source_label() const { return source_label_; }
  [[nodiscard]] const std::vector<MountedVolumeEntry>& volumes() const { return volumes_; }
  [[nodiscard]] const block::PartitionMap& partition_map() const { return partition_map_; }
  [[nodiscard]] std::optional<std::uint64_t> free_bytes() const { return free_bytes_; }
  [[nodiscard]] std::uint64_t total_bytes() const { return total_bytes_; }

  [[nodiscard]] std::expected<MountedVolumeEntry, std::string> volume_root(std::uint64_t index) const;
  // The host path of a volume path, after the shield's check. The path is
  // taken as it stands first and, when nothing stands there, as typed
  // (trimmed, "\" as a separator); "." and ".." never climb above the root.
  // A final symbolic link is not followed: the link itself is the answer.
  [[nodiscard]] std::expected<ResolvedPath, std::string> resolve_path(std::uint64_t index, std::string_view path) const;
  [[nodiscard]] core::OpenedSourceSummary summary() const;

  // The rows of a folder, folders first, then by lower-cased name.
  [[nodiscard]] std::expected<std::vector<core::FileEntry>, std::string> list_dir(std::uint64_t index,
                                                                                  std::string_view path) const;
  // The details of one entry (a final symbolic link itself), with up to 32
  // extended attributes and no extents.
  [[nodiscard]] std::expected<core::FileStat, std::string> stat(std::uint64_t index, std::string_view path) const;

  // The entry opened for reading beneath the volume's root, a final symbolic
  // link followed only while its target stays inside the volume. A folder is
  // opened too: reading it is what fails.
  [[nodiscard]] std::expected<MountedReadable, std::string> open_for_reading(std::uint64_t index,
                                                                             std::string_view path) const;

  // The system's snapshot list of a disk volume; empty for a folder source or
  // where the system cannot give one.
  [[nodiscard]] std::expected<std::vector<core::SnapshotInfo>, std::string> list_snapshots(std::uint64_t index) const;
  // The system's check of every disk volume. Never fails; a volume that
  // cannot be checked is a "warn" item, never a "pass".
  [[nodiscard]] core::IntegrityReport verify_integrity() const;

  // Names below the start folder, in pre-order, at most the query's limit
  // (400 for 0, at most 2000), at most 25 levels down.
  [[nodiscard]] std::expected<std::vector<core::FileEntry>, std::string> search(std::uint64_t index,
                                                                                std::string_view start,
                                                                                const core::SearchQuery& query) const;
  // Where the bytes below the start folder go, by apparent size.
  [[nodiscard]] std::expected<core::SpaceAnalysisReport, std::string> analyze_space(std::uint64_t index,
                                                                                    std::string_view start) const;

  // Export and opening in the desktop (mounted_export.cpp).

  // Copies the file or folder at `path` into the host folder `destination`
  // (made with its missing parents): a file as destination/<its name>, a
  // folder as destination/<its name> (the volume's name for "/"). Each file
  // goes through an exclusive temporary beside its target, flushed with its
  // folder before it is renamed into place; `verify_sha256` adds the digest
  // of a single file. Entries left out of a folder (links, other kinds,
  // unreadable ones, the depth limit) each give a warning. An export into the
  // folder it exports is refused.
  [[nodiscard]] std::expected<core::ExportReport, std::string> export_path(std::uint64_t index, std::string_view path,
                                                                           const std::filesystem::path& destination,
                                                                           bool verify_sha256) const;
  // Opens the entry with its default application, or with `reveal` shows it
  // in the file manager (its folder opened where the file manager cannot be
  // asked). A missing entry starts nothing.
  [[nodiscard]] std::expected<void, std::string> open_in_os(std::uint64_t index, std::string_view path, bool reveal,
                                                            const DesktopOpener& opener = {}) const;

  // Native writes (mounted_writes.cpp, mounted_transfer.cpp). Each acts only
  // beneath the volume's root, by descriptor; none follows a symbolic link it
  // meets, and none replaces an entry it was not asked to replace.

  // A new folder `name` in `parent`; its volume path.
  [[nodiscard]] std::expected<std::string, std::string> create_dir(std::uint64_t index, std::string_view parent,
                                                                   std::string_view name) const;
  // Removes the entry (a folder with everything in it, a link itself).
  [[nodiscard]] std::expected<void, std::string> delete_entry(std::uint64_t index, std::string_view path) const;
  // Renames the entry within its folder; its new volume path.
  [[nodiscard]] std::expected<std::string, std::string> rename_entry(std::uint64_t index, std::string_view path,
                                                                     std::string_view new_name) const;
  // Saves `content` as the file at `path` in one step, keeping an existing
  // file's permission bits; the number of bytes written.
  [[nodiscard]] std::expected<std::uint64_t, std::string> write_text_file(std::uint64_t index, std::string_view path,
                                                                          std::string_view content) const;
  // Copies ("copy" and any other text), moves ("move") or duplicates
  // ("duplicate", beside the source) each of `sources` into `destination`,
  // in order; the first failure ends it, earlier items stay done.
  [[nodiscard]] std::expected<TransferResult, std::string> transfer_entries(std::uint64_t index,
                                                                            const std::vector<std::string>& sources,
                                                                            std::string_view destination,
                                                                            std::string_view mode) const;
  // Copies host files and folders into the folder `destination`, replacing
  // files and merging into folders of the same name; the first failure ends
  // it, earlier items stay imported.
  [[nodiscard]] std::expected<ImportResult, std::string> import_host_paths(
      std::uint64_t index, std::string_view destination, const std::vector<std::string>& host_paths) const;

 private:
  MountedApfsSession() = default;

  std::string source_label_;
  std::string container_uuid_{kMountedContainerUuid};
  std::optional<std::uint64_t> free_bytes_;
  std::uint64_t total_bytes_ = 0;
  std::vector<MountedVolumeEntry> volumes_;
  block::PartitionMap partition_map_;
};

}  // namespace vandrel::app
