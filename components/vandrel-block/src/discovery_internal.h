#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "vandrel/block/discovery.h"
#include "vandrel/block/partition_map.h"
#include "vandrel/host/block_devices.h"

// The rules disk discovery applies to what it learnt of the machine, shared by
// the path that reads the disk tools' property lists and the Linux path that
// reads the kernel's device tables.

namespace vandrel::block::internal {

// Sets `is_disk_image`, `transport`, `is_internal` and `is_removable` of a
// disk whose `model` and `is_synthesized` are set: `physical` and `external`
// say whether it is in the physical and the external set, `removable_media`
// whether its medium is removable or ejectable.
void classify_disk(PhysicalDiskInfo& disk, bool physical, bool external, bool removable_media);

// Sets the primary mount point and volume name from the disk's partitions.
void choose_primary(PhysicalDiskInfo& disk);

// The report of a discovery that could list the disks: the disks sorted (real
// disks before images and containers, with APFS before without, external
// before internal, then by identifier byte by byte) and the hint.
[[nodiscard]] DiskDiscoveryReport finished_report(std::vector<PhysicalDiskInfo> disks);

// The partition map of a whole device by name ("sda"), or nothing when it
// cannot be read.
using PartitionDetector = std::function<std::optional<PartitionMap>(const std::string& device_name)>;

// Discovery on Linux: one disk per block device the kernel lists, its
// partitions matched with the detected partition map, each filled directly
// from what was read.
[[nodiscard]] DiskDiscoveryReport discover_linux(const std::vector<host::BlockDevice>& devices,
                                                 const PartitionDetector& detect);

// Detects the partition map of /dev/NAME.
[[nodiscard]] std::optional<PartitionMap> detect_on_device(const std::string& device_name);

}  // namespace vandrel::block::internal
