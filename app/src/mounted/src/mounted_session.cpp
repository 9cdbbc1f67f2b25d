/*
 * Builds a MountedApfsSession from a host path in one of two ways: a plain folder becomes a single
 * volume, or a disk found in a discovery report contributes each of its mounted APFS partitions as
 * a volume. Sizes come from statvfs through query_mount_stats, and a partition map is built for
 * either kind. Disk volumes are sorted so user volumes come first and are then renumbered, since
 * index must match position. summary() and volume_root() only read the stored fields afterwards.
 */
#include "vandrel/app/mounted/mounted_session.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "vandrel/host/utf8.h"

namespace vandrel::app {
namespace {

// Used when the folder's last path part is not a plain name, for example when the source is "/".
constexpr std::string_view kFolderVolumeFallbackName = "Macintosh HD";
constexpr std::string_view kMountedTypeLabel = "Apple APFS (Mounted OS Volume)";
constexpr std::string_view kFormattedBy = "macOS Mounted APFS";
// kBlockShift is log2 of this size, so size >> kBlockShift counts whole blocks: 10000 bytes give
// 2.
constexpr std::uint32_t kMountedBlockSize = 4096;
constexpr unsigned kBlockShift = 12;

// A NUL would end the C string early, so such a path is refused instead of being stat'ed as a
// shorter path.
bool holds_nul(const std::filesystem::path& path) { return path.native().find('\0') != std::string::npos; }

bool is_host_folder(const std::filesystem::path& path) {
  struct stat status{};
  // ::stat follows links, so a link to a folder counts as a folder.
  return !holds_nul(path) && ::stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
}

bool is_host_regular_file(const std::filesystem::path& path) {
  struct stat status{};
  return !holds_nul(path) && ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A folder of the host, unless it holds a regular "Info.plist" (a bundle,
// which is looked up as a disk instead).
bool is_folder_source(const std::filesystem::path& path) {
  return is_host_folder(path) && !is_host_regular_file(path / "Info.plist");
}

// The path's last part when it is a plain name ("Stuff" for "/Users/me/Stuff/"),
// else nothing ("/", "..", a name that is not valid UTF-8).
std::optional<std::string> plain_last_name(std::string_view path) {
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  // For "/Users/me/Stuff/" the trimmed text is "/Users/me/Stuff", the last slash is at 9 and the
  // name is "Stuff".
  const std::size_t slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // A name that changes when made valid UTF-8 is not valid UTF-8.
  if (host::to_valid_utf8(name) != name) return std::nullopt;
  return std::string(name);
}

// "/", "//" and "/." all name the root folder; "/.." and "/a" do not.
bool is_root_folder(std::string_view path) {
  if (path.empty() || path.front() != '/') return false;
  std::size_t start = 0;
  // "<=" also visits the part after a final slash. For "/." the parts are "" and ".", so the
  // result is true; for "/a" the part "a" gives false.
  while (start <= path.size()) {
    const std::size_t slash = std::min(path.find('/', start), path.size());
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") return false;
    start = slash + 1;
  }
  return true;
}

std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  std::uint64_t product = 0;
  // An overflowing product becomes the largest value instead of wrapping to a small size.
  if (__builtin_mul_overflow(a, b, &product)) return std::numeric_limits<std::uint64_t>::max();
  return product;
}

std::uint64_t used_of(std::uint64_t total, std::optional<std::uint64_t> free) {
  // With free space unknown, everything counts as used; free above total gives 0 rather than a
  // wrapped difference.
  if (!free) return total;
  return *free > total ? 0 : total - *free;
}

// Volumes the system mounts for its own housekeeping, listed last.
bool is_helper_volume(std::string_view name) {
  static constexpr std::array<std::string_view, 7> kHelpers = {"VM",       "xART",     "Update",    "Preboot",
                                                               "Recovery", "Hardware", "iSCPreboot"};
  // The match is exact and case-sensitive.
  return std::find(kHelpers.begin(), kHelpers.end(), name) != kHelpers.end();
}

// The order volumes of a disk are offered in: the user's own volumes first,
// then the system volume and its data, then the rest, helpers last.
int volume_order_key(const MountedVolumeEntry& volume) {
  const std::string& mount = volume.mount_point.native();
  const bool helper = is_helper_volume(volume.name);
  // A volume "Backup" at /Volumes/Backup gets 0; "Preboot" gets 4 wherever it is mounted, even
  // under /Volumes.
  if (mount.starts_with("/Volumes/") && !helper) return 0;
  if (mount == "/") return 1;
  if (mount == "/System/Volumes/Data") return 2;
  return helper ? 4 : 3;
}

block::PartitionEntry mounted_partition_entry(std::uint32_t index, std::string name, std::string type_guid,
                                              std::string type_label, std::string unique_guid, std::uint64_t size,
                                              bool is_apfs) {
  // The entry starts at block 0, and end_lba is the size in 4096-byte blocks.
  return block::PartitionEntry{.index = index,
                               .name = std::move(name),
                               .type_guid = std::move(type_guid),
                               .type_label = std::move(type_label),
                               .unique_guid = std::move(unique_guid),
                               .start_lba = 0,
                               .end_lba = size >> kBlockShift,
                               .offset_bytes = 0,
                               .size_bytes = size,
                               .is_apfs = is_apfs};
}

const block::PhysicalDiskInfo* find_disk(const block::DiskDiscoveryReport& report, const std::string& label) {
  for (const block::PhysicalDiskInfo& disk : report.disks) {
    // A label may name the whole disk or any of its partitions; either way the disk is returned,
    // the first match winning.
    if (disk.device_path == label || disk.identifier == label) return &disk;
    for (const block::PhysicalPartitionInfo& part : disk.partitions)
      if (part.device_path == label || part.identifier == label) return &disk;
  }
  return nullptr;
}

}  // namespace

MountStats query_mount_stats(const std::filesystem::path& path) {
  MountStats stats;
  struct statvfs fs{};
  // On failure the stats stay default-constructed.
  if (holds_nul(path) || ::statvfs(path.c_str(), &fs) != 0) return stats;
  // The fragment size is the unit; the block size is used only when the fragment size is 0.
  const std::uint64_t unit = fs.f_frsize != 0 ? fs.f_frsize : fs.f_bsize;
  stats.total_bytes = saturating_mul(fs.f_blocks, unit);
  stats.free_bytes = saturating_mul(fs.f_bavail, unit);
  return stats;
}

std::expected<std::shared_ptr<const MountedApfsSession>, std::string> MountedApfsSession::try_open_for_path(
    const std::filesystem::path& source, const block::DiskDiscoveryReport* disks) {
  std::shared_ptr<MountedApfsSession> session(new MountedApfsSession());
  // The raw path is the label while the disk is looked up; for a disk source it is replaced by
  // model and device at 485.
  session->source_label_ = host::to_valid_utf8(source.native());

  if (is_folder_source(source)) {
    const MountStats stats = query_mount_stats(source);
    const std::string name = plain_last_name(source.native()).value_or(std::string(kFolderVolumeFallbackName));
    session->container_uuid_ = stats.container_uuid;
    session->free_bytes_ = stats.free_bytes;
    session->total_bytes_ = stats.total_bytes;
    // The single folder volume gets index 0, the fixed container UUID, and the role System only
    // when the path names the root folder.
    session->volumes_.push_back(MountedVolumeEntry{
        .device_identifier = stats.device_identifier,
        .name = name,
        .uuid = std::string(kMountedContainerUuid),
        .mount_point = source,
        .role = is_root_folder(source.native()) ? "System" : "Data",
        .index = 0,
        .used_bytes = used_of(stats.total_bytes, stats.free_bytes),
        .is_encrypted = false,
        .is_case_insensitive = true,
    });
    session->partition_map_ = block::PartitionMap{
        .scheme = block::PartitionScheme::gpt,
        .sector_size = kMountedBlockSize,
        .disk_guid = std::nullopt,
        .total_size_bytes = stats.total_bytes,
        .partitions = {mounted_partition_entry(1, name, std::string(block::kApfsContainerTypeGuid),
                                               std::string(kMountedTypeLabel), std::string(kMountedContainerUuid),
                                               stats.total_bytes, true)},
    };
    return session;
  }

  // own_report keeps a report discovered here alive until return, because disk points into it.
  std::optional<block::DiskDiscoveryReport> own_report;
  if (disks == nullptr) {
    own_report = block::discover_macos();
    disks = &*own_report;
  }
  const block::PhysicalDiskInfo* disk = find_disk(*disks, session->source_label_);
  if (disk == nullptr)
    return std::unexpected(fmt::format("No mounted APFS volumes found for '{}'.", session->source_label_));
  if (!disk->has_apfs)
    return std::unexpected(fmt::format("'{}' ({}) is not formatted as Apple APFS.", disk->model, disk->device_path));

  for (const block::PhysicalPartitionInfo& part : disk->partitions) {
    // Only APFS partitions whose mount point is an existing host folder become volumes.
    if (!part.is_apfs || !part.mount_point || !is_host_folder(*part.mount_point)) continue;
    // used_bytes here is the partition's size, not a measured usage.
    session->volumes_.push_back(MountedVolumeEntry{
        .device_identifier = part.identifier,
        .name = part.name,
        .uuid = part.identifier,
        .mount_point = *part.mount_point,
        .role = *part.mount_point == "/" ? "System" : "User / Data",
        .index = 0,
        .used_bytes = part.size_bytes,
        .is_encrypted = part.is_encrypted,
        .is_case_insensitive = true,
    });
  }
  if (session->volumes_.empty())
    return std::unexpected(fmt::format(
        "APFS disk '{}' is not currently mounted by macOS, and reading raw '{}' requires elevated privileges (sudo).",
        disk->model, disk->device_path));
  // The sort is stable, so volumes with the same key keep the discovery order.
  std::stable_sort(session->volumes_.begin(), session->volumes_.end(),
                   [](const MountedVolumeEntry& a, const MountedVolumeEntry& b) {
                     return volume_order_key(a) < volume_order_key(b);
                   });
  // Renumbering makes each index equal the volume's position, which volume_root's bounds check and
  // summary depend on.
  for (std::size_t i = 0; i < session->volumes_.size(); ++i) session->volumes_[i].index = i;

  // Container space comes from the first volume after sorting.
  const MountStats stats = query_mount_stats(session->volumes_.front().mount_point);
  session->container_uuid_ = stats.container_uuid;
  session->free_bytes_ = stats.free_bytes;
  // The larger of the disk size and the mounted total is kept.
  session->total_bytes_ = std::max(disk->size_bytes, stats.total_bytes);
  session->source_label_ = fmt::format("{} ({})", disk->model, disk->device_path);
  block::PartitionMap map{.scheme = block::PartitionScheme::gpt,
                          .sector_size = kMountedBlockSize,
                          .disk_guid = std::nullopt,
                          .total_size_bytes = disk->size_bytes,
                          .partitions = {}};
  // Every partition of the disk is listed, including ones that are not APFS, numbered from 1.
  for (std::size_t i = 0; i < disk->partitions.size(); ++i) {
    const block::PhysicalPartitionInfo& part = disk->partitions[i];
    map.partitions.push_back(
        mounted_partition_entry(static_cast<std::uint32_t>(i + 1), part.name,
                                part.is_apfs ? std::string(block::kApfsContainerTypeGuid) : part.fs_type, part.fs_type,
                                part.identifier, part.size_bytes, part.is_apfs));
  }
  session->partition_map_ = std::move(map);
  return session;
}

std::expected<MountedVolumeEntry, std::string> MountedApfsSession::volume_root(std::uint64_t index) const {
  if (index >= volumes_.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  return volumes_[index];
}

core::OpenedSourceSummary MountedApfsSession::summary() const {
  core::ContainerSummary container{
      .uuid = container_uuid_,
      .block_size = kMountedBlockSize,
      .block_count = total_bytes_ >> kBlockShift,
      .total_bytes = total_bytes_,
      .free_bytes = free_bytes_,
      .used_bytes = free_bytes_ ? std::optional<std::uint64_t>(used_of(total_bytes_, free_bytes_)) : std::nullopt,
      .latest_xid = 0,
      .checkpoint_count = 0,
      .has_keylocker = false,
      .source_kind = std::string(kMountedSourceKind),
      .volumes = {},
  };
  for (const MountedVolumeEntry& volume : volumes_) {
    container.volumes.push_back(core::VolumeSummary{
        .index = volume.index,
        .oid = volume.index + 1,
        .name = volume.name,
        .uuid = volume.uuid,
        .role = volume.role,
        .is_encrypted = volume.is_encrypted,
        .is_unlocked = true,
        .is_case_insensitive = volume.is_case_insensitive,
        .is_sealed = false,
        .used_bytes = volume.used_bytes,
        .quota_bytes = 0,
        .reserve_bytes = 0,
        .num_files = 0,
        .num_directories = 0,
        .num_symlinks = 0,
        .num_snapshots = 0,
        .formatted_by = std::string(kFormattedBy),
        .last_mod_iso = std::nullopt,
    });
  }
  // Partition 1 is the selected partition for both kinds of source.
  return core::OpenedSourceSummary{.source_path = source_label_,
                                   .source_kind = std::string(kMountedSourceKind),
                                   .partition_map = partition_map_,
                                   .selected_partition_index = 1,
                                   .container = std::move(container),
                                   .checkpoints = {}};
}

}  // namespace vandrel::app
