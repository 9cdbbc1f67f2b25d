#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "vandrel/block/discovery.h"
#include "vandrel/os/os_tools.h"

namespace vandrel::os {

inline constexpr std::string_view kUdisksctlPath = "/usr/bin/udisksctl";

// Ejects an external disk named by its identifier ("sdb") or device path
// ("/dev/sdb"): each mounted partition is unmounted, then the disk is powered
// off, both with udisksctl. The guard fails closed: a fresh disk discovery
// must list the target as an external whole disk (not internal, not a disk
// image, not a synthesized container), and the kernel must agree: the disk
// has an entry in /sys/block that is not a virtual device (zram, loop,
// device-mapper, ram disks live there), and neither it nor one of its
// partitions is in use as swap (/proc/swaps). Anything else (an internal
// disk, a partition, a virtual device, an unknown name, a discovery that
// found nothing) is refused before any program runs. The reply is
// udisksctl's output, trimmed.
[[nodiscard]] std::expected<std::string, std::string> safe_eject_disk(const std::string& target);

// The same with discovery and the programs supplied by the caller, and the
// kernel's /sys and /proc looked for below `system_root`.
[[nodiscard]] std::expected<std::string, std::string> safe_eject_disk(
    const std::string& target, const std::function<block::DiskDiscoveryReport()>& discover, const ProgramRunner& run,
    const std::filesystem::path& system_root = "/");

}  // namespace vandrel::os
