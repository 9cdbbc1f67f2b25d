#include "reply_json.h"

namespace vandrel::app {
namespace {

Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

}  // namespace

Json json_of(const block::PhysicalPartitionInfo& partition) {
  return Json{{"identifier", partition.identifier}, {"devicePath", partition.device_path},
              {"name", partition.name},             {"fsType", partition.fs_type},
              {"sizeBytes", partition.size_bytes},  {"mountPoint", optional_text(partition.mount_point)},
              {"isApfs", partition.is_apfs},        {"isEncrypted", partition.is_encrypted}};
}

Json json_of(const block::PhysicalDiskInfo& disk) {
  return Json{{"identifier", disk.identifier},
              {"devicePath", disk.device_path},
              {"model", disk.model},
              {"transport", disk.transport},
              {"sizeBytes", disk.size_bytes},
              {"isInternal", disk.is_internal},
              {"isRemovable", disk.is_removable},
              {"isDiskImage", disk.is_disk_image},
              {"isSynthesized", disk.is_synthesized},
              {"hasApfs", disk.has_apfs},
              {"primaryMountPoint", optional_text(disk.primary_mount_point)},
              {"primaryVolumeName", optional_text(disk.primary_volume_name)},
              {"partitions", json_list(disk.partitions)}};
}

Json json_of(const block::DiskDiscoveryReport& report) {
  return Json{{"os", report.os}, {"elevatedHint", optional_text(report.elevated_hint)}, {"disks", json_list(report.disks)}};
}

}  // namespace vandrel::app
