#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "vandrel/block/disk_tools.h"
#include "vandrel/block/plist.h"

namespace vandrel::block {

// One partition or one APFS volume of a disk.
struct PhysicalPartitionInfo {
  std::string identifier;
  std::string device_path;
  std::string name;
  std::string fs_type;
  std::uint64_t size_bytes = 0;
  std::optional<std::string> mount_point;  // never an empty text
  bool is_apfs = false;
  bool is_encrypted = false;

  friend bool operator==(const PhysicalPartitionInfo&, const PhysicalPartitionInfo&) = default;
};

// One whole disk: a physical disk, a disk image's disk or an APFS container's
// synthesized disk.
struct PhysicalDiskInfo {
  std::string identifier;
  std::string device_path;
  std::string model;
  std::string transport;  // "APFS Container", "Disk Image", "External" or "Internal"
  std::uint64_t size_bytes = 0;
  bool is_internal = false;
  bool is_removable = false;
  bool is_disk_image = false;
  bool is_synthesized = false;
  bool has_apfs = false;
  std::optional<std::string> primary_mount_point;
  std::optional<std::string> primary_volume_name;
  std::vector<PhysicalPartitionInfo> partitions;  // partitions, then APFS volumes

  friend bool operator==(const PhysicalDiskInfo&, const PhysicalDiskInfo&) = default;
};

struct DiskDiscoveryReport {
  std::string os = "macos";
  std::optional<std::string> elevated_hint;
  std::vector<PhysicalDiskInfo> disks;

  friend bool operator==(const DiskDiscoveryReport&, const DiskDiscoveryReport&) = default;
};

inline constexpr std::string_view kDiskutilMissingHint = "Could not execute diskutil.";
inline constexpr std::string_view kRawDiskHint =
    "Bağlı APFS diskleri doğrudan açılır; bağlanmamış ham "
    "/dev/rdisk* okuma için yalnızca disk imajı (.img/.dmg/.sparsebundle) veya yönetici izni (sudo) gerekir.";

// Lists the machine's disks. On macOS through the system's disk tools
// (discover_disks over run_system_tool); on Linux straight from the kernel's
// block devices (/sys/block), the mount table and our own partition-map
// detection, with the same rules and the same records (virtual devices such
// as loop devices show as disk images). Never fails: whatever goes wrong
// degrades the report, at worst to no disks.
[[nodiscard]] DiskDiscoveryReport discover_macos();

// Discovery from the disk tools' property lists, the tools answered by `run`,
// called from four threads at once.
[[nodiscard]] DiskDiscoveryReport discover_disks(const ToolRunner& run);

// One element of an "APFSVolumes" array, or nothing when it is not a
// dictionary with a "DeviceIdentifier" text.
[[nodiscard]] std::optional<PhysicalPartitionInfo> parse_apfs_volume_dict(const PlistValue& value);

// The texts of the "WholeDisks" array of a disk list; empty when the tool
// failed or printed anything else.
[[nodiscard]] std::set<std::string> extract_whole_disks_set(const ToolResult& output);

}  // namespace vandrel::block
