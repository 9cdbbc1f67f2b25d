/*
 * Asks a block device for its logical sector size and its total size in bytes through two ioctls;
 * none if either fails or the sector size is not positive.
 */
#include "vandrel/host/device.h"

#include <linux/fs.h>
#include <sys/ioctl.h>

namespace vandrel::host {

std::optional<DeviceGeometry> query_device_geometry(int fd) {
  int sector_size = 0;
  std::uint64_t byte_size = 0;
  if (::ioctl(fd, BLKSSZGET, &sector_size) != 0 || sector_size <= 0) return std::nullopt;
  if (::ioctl(fd, BLKGETSIZE64, &byte_size) != 0) return std::nullopt;
  return DeviceGeometry{static_cast<std::uint32_t>(sector_size), byte_size};
}

}  // namespace vandrel::host
