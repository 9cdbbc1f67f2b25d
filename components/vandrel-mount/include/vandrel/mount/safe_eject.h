#pragma once

#include <expected>
#include <functional>
#include <string>

#include "vandrel/block/discovery.h"
#include "vandrel/mount/os_tools.h"

namespace vandrel::mount {

inline constexpr std::string_view kUdisksctlPath = "/usr/bin/udisksctl";

// Ejects an external disk named by its identifier ("sdb") or device path
// ("/dev/sdb"): each mounted partition is unmounted, then the disk is powered
// off, both with udisksctl. The guard fails closed: a fresh disk discovery
// must list the target as a whole disk that is neither internal nor a
// synthesized container; anything else (an internal disk, a partition, an
// unknown name, a discovery that found nothing) is refused before any
// program runs. The reply is udisksctl's output, trimmed.
[[nodiscard]] std::expected<std::string, std::string> safe_eject_disk(const std::string& target);

// The same with discovery and the programs supplied by the caller.
[[nodiscard]] std::expected<std::string, std::string> safe_eject_disk(
    const std::string& target, const std::function<block::DiskDiscoveryReport()>& discover,
    const ProgramRunner& run);

}  // namespace vandrel::mount
