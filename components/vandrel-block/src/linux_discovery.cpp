// Disk discovery on Linux: the kernel's block devices (/sys/block), their
// mount points (/proc/self/mountinfo) and our own partition-map detection,
// turned straight into the discovery records. What the disk tools would call
// each thing is kept: a disk's content is named after its partition scheme, an
// APFS partition's after its type, so the records read as they do elsewhere.
#include "discovery_internal.h"
#include "vandrel/block/file_reader.h"
#include "vandrel/host/utf8.h"

namespace vandrel::block::internal {
namespace {

using host::BlockDevice;

constexpr std::string_view kApfsContent = "Apple_APFS";

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// Nothing but a real device on a removable medium or the USB bus is external.
bool is_external(const BlockDevice& device) { return !device.is_virtual && (device.removable || device.is_usb); }

// The whole disk's content: its partition scheme, else the file system
// mounted on the whole device.
std::string scheme_content(const std::optional<PartitionMap>& map, const BlockDevice& device) {
  if (map) {
    switch (map->scheme) {
      case PartitionScheme::gpt:
        return "GUID_partition_scheme";
      case PartitionScheme::mbr:
        return "FDisk_partition_scheme";
      case PartitionScheme::raw_apfs:
        return std::string(kApfsContent);
      case PartitionScheme::unknown:
        break;
    }
  }
  return device.mount ? host::to_valid_utf8(device.mount->fs_type) : std::string();
}

// A partition's content: its APFS type when the map says so, else the map's
// label, else the mounted file system's type.
std::string partition_content(const PartitionEntry* entry, const std::optional<host::MountInfo>& mount) {
  if (entry && entry->is_apfs) return std::string(kApfsContent);
  if (entry) return host::to_valid_utf8(entry->type_label);
  return mount ? host::to_valid_utf8(mount->fs_type) : std::string();
}

PhysicalPartitionInfo partition_of(const std::string& identifier, std::string content, std::uint64_t size,
                                   const std::optional<host::MountInfo>& mount) {
  PhysicalPartitionInfo partition;
  partition.identifier = host::to_valid_utf8(identifier);
  partition.device_path = "/dev/" + partition.identifier;
  partition.name = content;
  partition.fs_type = std::move(content);
  partition.size_bytes = size;
  if (mount && !mount->mount_point.empty()) partition.mount_point = host::to_valid_utf8(mount->mount_point);
  partition.is_apfs = contains(partition.fs_type, "APFS");
  return partition;
}

// Kernel partitions first (matched to the map's entries by offset); entries
// the kernel has no device for (a loop device without partition scanning)
// follow without an identifier; a file system on the whole device becomes a
// partition named after the device so that its mount point shows.
std::vector<PhysicalPartitionInfo> partitions_of(const BlockDevice& device, const std::optional<PartitionMap>& map) {
  std::vector<PhysicalPartitionInfo> partitions;
  std::vector<bool> matched(map ? map->partitions.size() : 0, false);
  for (const host::BlockPartition& part : device.partitions) {
    const PartitionEntry* entry = nullptr;
    for (std::size_t i = 0; map && i < map->partitions.size(); ++i) {
      if (!matched[i] && map->partitions[i].offset_bytes == part.start_bytes) {
        entry = &map->partitions[i];
        matched[i] = true;
        break;
      }
    }
    partitions.push_back(partition_of(part.name, partition_content(entry, part.mount), part.size_bytes, part.mount));
  }
  if (map && map->scheme != PartitionScheme::raw_apfs) {
    for (std::size_t i = 0; i < map->partitions.size(); ++i) {
      if (matched[i]) continue;
      const PartitionEntry& entry = map->partitions[i];
      partitions.push_back(partition_of("", partition_content(&entry, std::nullopt), entry.size_bytes, std::nullopt));
    }
  }
  if (partitions.empty() && device.mount)
    partitions.push_back(
        partition_of(device.name, host::to_valid_utf8(device.mount->fs_type), device.size_bytes, device.mount));
  return partitions;
}

PhysicalDiskInfo disk_of(const BlockDevice& device, const std::optional<PartitionMap>& map) {
  PhysicalDiskInfo disk;
  disk.identifier = host::to_valid_utf8(device.name);
  disk.device_path = "/dev/" + disk.identifier;
  const std::string model(host::trim_white_space(host::to_valid_utf8(device.model)));
  disk.model = model.empty() ? disk.identifier : model;
  disk.is_synthesized = false;  // containers have no device of their own here
  classify_disk(disk, !device.is_virtual, is_external(device), device.removable || device.is_usb);
  disk.size_bytes = device.size_bytes;
  disk.has_apfs = contains(scheme_content(map, device), "APFS");
  disk.partitions = partitions_of(device, map);
  for (const PhysicalPartitionInfo& partition : disk.partitions)
    if (partition.is_apfs) disk.has_apfs = true;
  choose_primary(disk);
  return disk;
}

}  // namespace

DiskDiscoveryReport discover_linux(const std::vector<BlockDevice>& devices, const PartitionDetector& detect) {
  std::vector<PhysicalDiskInfo> disks;
  for (const BlockDevice& device : devices) {
    if (device.name.empty()) continue;
    const std::optional<PartitionMap> map = device.size_bytes > 0 ? detect(device.name) : std::nullopt;
    disks.push_back(disk_of(device, map));
  }
  return finished_report(std::move(disks));
}

std::optional<PartitionMap> detect_on_device(const std::string& device_name) {
  const auto reader = FileBlockReader::open("/dev/" + device_name);
  if (!reader) return std::nullopt;
  auto map = detect_partitions(*reader);
  if (!map) return std::nullopt;
  return std::move(*map);
}

}  // namespace vandrel::block::internal
