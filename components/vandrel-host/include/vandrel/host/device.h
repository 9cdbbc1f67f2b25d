#pragma once

#include <cstdint>
#include <optional>

namespace vandrel::host {

// What the kernel reports of a block device: its logical sector size and its
// byte length.
struct DeviceGeometry {
  std::uint32_t sector_size = 0;
  std::uint64_t byte_size = 0;
};

// Asks the block-device ioctls of an open descriptor (BLKSSZGET, BLKGETSIZE64).
// Nothing when the descriptor is not a block device or either query fails.
[[nodiscard]] std::optional<DeviceGeometry> query_device_geometry(int fd);

}  // namespace vandrel::host
