// Ejecting a disk: the discovery guard, then unmounting its partitions and
// powering it off.
#include "vandrel/os/safe_eject.h"

#include <algorithm>
#include <fmt/format.h>
#include <fstream>
#include <set>
#include <sstream>

#include "vandrel/host/utf8.h"

namespace vandrel::os {
namespace {

namespace fs = std::filesystem;

// Why the kernel's view of a whole disk forbids ejecting it, or nothing.
std::optional<std::string_view> kernel_refusal(const std::string& identifier, const fs::path& system_root) {
  constexpr std::string_view kNotPhysical = "it is not an external physical disk.";
  if (identifier.empty() || identifier.find('/') != std::string::npos || identifier == "." || identifier == "..")
    return kNotPhysical;
  const fs::path entry = system_root / "sys/block" / identifier;
  std::error_code error;
  const fs::path device = fs::canonical(entry, error);
  if (error) return kNotPhysical;
  const fs::path devices = fs::weakly_canonical(system_root / "sys/devices", error);
  if (error) return kNotPhysical;
  const auto relative = device.lexically_relative(devices);
  if (relative.empty() || *relative.begin() == ".." || *relative.begin() == "virtual") return kNotPhysical;

  // The disk itself and its partitions, by kernel name.
  std::set<std::string> names = {identifier};
  for (const auto& child : fs::directory_iterator(device, error))
    if (fs::exists(child.path() / "partition")) names.insert(child.path().filename());
  std::ifstream swaps(system_root / "proc/swaps");
  std::string line;
  std::getline(swaps, line);  // the header
  while (std::getline(swaps, line)) {
    std::istringstream fields(line);
    std::string name;
    fields >> name;
    if (names.contains(fs::path(name).filename())) return "it is in use as swap.";
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::string, std::string> safe_eject_disk(const std::string& target,
                                                        const std::function<block::DiskDiscoveryReport()>& discover,
                                                        const ProgramRunner& run,
                                                        const std::filesystem::path& system_root) {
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
  if (disk->is_synthesized || disk->is_disk_image || disk->transport != "External" ||
      disk->device_path != "/dev/" + disk->identifier)
    return std::unexpected(
        fmt::format("Safety guard refused to eject '{}': it is not an external physical disk.", shown));
  if (const auto refusal = kernel_refusal(disk->identifier, system_root))
    return std::unexpected(fmt::format("Safety guard refused to eject '{}': {}", shown, *refusal));

  // The device paths come from discovery, never from the request.
  const auto udisksctl = [&](std::vector<std::string> args) -> std::expected<std::string, std::string> {
    const auto result = run(
        ProgramRequest{.path = std::string(kUdisksctlPath), .args = std::move(args), .environment = {}, .input = {}});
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

}  // namespace vandrel::os
