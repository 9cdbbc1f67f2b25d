// Ejecting a disk: the discovery guard, then unmounting its partitions and
// powering it off.
#include "vandrel/mount/safe_eject.h"

#include <algorithm>
#include <fmt/format.h>

#include "vandrel/host/utf8.h"

namespace vandrel::mount {

std::expected<std::string, std::string> safe_eject_disk(const std::string& target,
                                                        const std::function<block::DiskDiscoveryReport()>& discover,
                                                        const ProgramRunner& run) {
  const std::string trimmed(host::trim_white_space(target));
  if (trimmed.empty() || trimmed.front() == '-') return std::unexpected(std::string("Invalid device path."));

  const block::DiskDiscoveryReport report = discover();
  const auto disk = std::find_if(report.disks.begin(), report.disks.end(), [&](const block::PhysicalDiskInfo& d) {
    return d.device_path == trimmed || d.identifier == trimmed;
  });
  const std::string shown = host::to_valid_utf8(trimmed);
  if (disk == report.disks.end())
    return std::unexpected(
        fmt::format("Safety guard refused to eject '{}': it is not a whole disk that disk discovery lists.", shown));
  if (disk->is_internal)
    return std::unexpected(fmt::format("Safety guard refused to eject internal system disk '{}'.",
                                       host::to_valid_utf8(disk->device_path)));
  if (disk->is_synthesized || disk->device_path.rfind("/dev/", 0) != 0)
    return std::unexpected(
        fmt::format("Safety guard refused to eject '{}': it is not an external physical disk.", shown));

  // The device paths come from discovery, never from the request.
  const auto udisksctl = [&](std::vector<std::string> args) -> std::expected<std::string, std::string> {
    const auto result = run(ProgramRequest{.path = std::string(kUdisksctlPath), .args = std::move(args), .environment = {}, .input = {}});
    if (!result) return std::unexpected(fmt::format("Failed to run udisksctl: {}", result.error()));
    if (!result->output.success()) return std::unexpected(tool_text(result->err));
    return tool_text(result->output.out);
  };
  std::string replies;
  for (const block::PhysicalPartitionInfo& partition : disk->partitions) {
    if (!partition.mount_point || partition.device_path.rfind("/dev/", 0) != 0) continue;
    const auto unmounted = udisksctl({"unmount", "--block-device", partition.device_path});
    if (!unmounted) return std::unexpected(unmounted.error());
    if (!unmounted->empty()) replies += *unmounted + "\n";
  }
  const auto powered_off = udisksctl({"power-off", "--block-device", disk->device_path});
  if (!powered_off) return std::unexpected(powered_off.error());
  return std::string(host::trim_white_space(replies + *powered_off));
}

std::expected<std::string, std::string> safe_eject_disk(const std::string& target) {
  return safe_eject_disk(target, block::discover_macos, run_program);
}

}  // namespace vandrel::mount
