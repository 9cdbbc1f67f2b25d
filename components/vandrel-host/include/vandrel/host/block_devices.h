#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vandrel::host {

// Where a device is mounted, from the mount table.
struct MountInfo {
  std::string mount_point;
  std::string fs_type;
};

struct BlockPartition {
  std::string name;  // such as sda1
  std::uint64_t start_bytes = 0;
  std::uint64_t size_bytes = 0;
  std::optional<MountInfo> mount;
};

// One whole block device of this machine as the kernel describes it.
struct BlockDevice {
  std::string name;  // such as sda, nvme0n1, loop0
  std::uint64_t size_bytes = 0;
  bool removable = false;
  bool is_virtual = false;  // no hardware behind it: loop, device-mapper, zram ...
  bool is_usb = false;
  std::string model;               // vendor and model when the kernel knows them
  std::optional<MountInfo> mount;  // a file system on the whole device
  std::vector<BlockPartition> partitions;
};

// The whole block devices under `sys_block` (normally /sys/block) in name
// order, with their partitions and the mount points that `mountinfo`
// (normally /proc/self/mountinfo) gives for them. Loop devices with nothing
// attached are left out. Unreadable attributes read as 0, false or empty.
[[nodiscard]] std::vector<BlockDevice> list_block_devices(
    const std::filesystem::path& sys_block = "/sys/block",
    const std::filesystem::path& mountinfo = "/proc/self/mountinfo");

// The mount table keyed by device number ("major:minor"). When a device is
// mounted more than once, a mount of its root directory wins over bind mounts
// of a subdirectory, then the earlier line. Octal escapes (\040) in mount
// points are decoded.
[[nodiscard]] std::map<std::string, MountInfo> parse_mountinfo(std::string_view text);

}  // namespace vandrel::host
