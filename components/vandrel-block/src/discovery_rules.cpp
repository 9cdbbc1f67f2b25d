// The rules of disk discovery that do not depend on where the facts came from.
#include <algorithm>
#include <array>
#include <tuple>

#include "discovery_internal.h"

namespace vandrel::block::internal {
namespace {

// Volume names that mount_score ranks lowest when they are mounted anywhere other than / or
// /System/Volumes/Data.
constexpr std::array<std::string_view, 7> kHelperVolumes = {"VM",       "xART",     "Update",    "Preboot",
                                                            "Recovery", "Hardware", "iSCPreboot"};

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Ranks a mounted APFS volume for choose_primary and needs mount_point set. For example, / gives
// 3, a volume named Preboot at /System/Volumes/Preboot gives 0, /Volumes/Backup gives 4, and a
// volume named Data at /mnt gives 1.
int mount_score(const PhysicalPartitionInfo& partition) {
  const std::string& mount = *partition.mount_point;
  const bool helper = std::find(kHelperVolumes.begin(), kHelperVolumes.end(), partition.name) != kHelperVolumes.end();
  if (mount == "/") return 3;
  if (mount == "/System/Volumes/Data") return 2;
  if (helper) return 0;
  return mount.starts_with("/Volumes/") ? 4 : 1;
}

}  // namespace

void classify_disk(PhysicalDiskInfo& disk, bool physical, bool external, bool removable_media) {
  // A synthesized container is never an image. Any other disk is an image when it is outside the
  // physical set or when its model names one.
  disk.is_disk_image =
      !disk.is_synthesized && (!physical || contains(disk.model, "Disk Image") || contains(disk.model, "disk image") ||
                               contains(disk.model, "Apple UDIF"));
  // The order of these tests matters: a synthesized container reads as APFS Container even when it
  // is external.
  disk.transport = disk.is_synthesized  ? "APFS Container"
                   : disk.is_disk_image ? "Disk Image"
                   : external           ? "External"
                                        : "Internal";
  disk.is_internal = !external && !disk.is_disk_image;
  disk.is_removable = external || removable_media;
}

void choose_primary(PhysicalDiskInfo& disk) {
  const PhysicalPartitionInfo* best = nullptr;
  int best_score = -1;
  for (const auto& partition : disk.partitions) {
    if (!partition.is_apfs || !partition.mount_point) continue;
    // Because the test is >=, a later partition wins a tie, so of two /Volumes/ mounts the one
    // listed last becomes primary.
    if (const int score = mount_score(partition); score >= best_score) {
      best = &partition;
      best_score = score;
    }
  }
  if (best) {
    disk.primary_mount_point = best->mount_point;
    disk.primary_volume_name = best->name;
    return;
  }
  // When no APFS volume is mounted, the mount point and the name are picked separately, each from
  // the first partition that has one, so they can come from different partitions.
  for (const auto& partition : disk.partitions) {
    if (partition.mount_point) {
      disk.primary_mount_point = partition.mount_point;
      break;
    }
  }
  for (const auto& partition : disk.partitions) {
    if (partition.is_apfs) {
      disk.primary_volume_name = partition.name;
      break;
    }
  }
}

DiskDiscoveryReport finished_report(std::vector<PhysicalDiskInfo> disks) {
  std::stable_sort(disks.begin(), disks.end(), [](const PhysicalDiskInfo& a, const PhysicalDiskInfo& b) {
    // false sorts before true, and identifiers compare as strings, so disk10 sorts before disk2.
    // stable_sort keeps the input order of equal keys.
    return std::forward_as_tuple(a.is_disk_image || a.is_synthesized, !a.has_apfs, a.is_internal, a.identifier) <
           std::forward_as_tuple(b.is_disk_image || b.is_synthesized, !b.has_apfs, b.is_internal, b.identifier);
  });
  DiskDiscoveryReport report;
  report.disks = std::move(disks);
  report.elevated_hint = std::string(kRawDiskHint);
  return report;
}

}  // namespace vandrel::block::internal
