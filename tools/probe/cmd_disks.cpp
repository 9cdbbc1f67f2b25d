// vprobe disks: the machine's disks as disk discovery reports them, as JSON.
#include <cstdio>
#include <nlohmann/json.hpp>

#include "probe.h"
#include "vandrel/block/discovery.h"

namespace vandrel::probe {
namespace {

using nlohmann::ordered_json;

ordered_json optional_text(const std::optional<std::string>& text) {
  return text ? ordered_json(*text) : ordered_json(nullptr);
}

ordered_json partition_json(const block::PhysicalPartitionInfo& p) {
  ordered_json out;
  out["identifier"] = p.identifier;
  out["devicePath"] = p.device_path;
  out["name"] = p.name;
  out["fsType"] = p.fs_type;
  out["sizeBytes"] = p.size_bytes;
  out["mountPoint"] = optional_text(p.mount_point);
  out["isApfs"] = p.is_apfs;
  out["isEncrypted"] = p.is_encrypted;
  return out;
}

ordered_json disk_json(const block::PhysicalDiskInfo& d) {
  ordered_json out;
  out["identifier"] = d.identifier;
  out["devicePath"] = d.device_path;
  out["model"] = d.model;
  out["transport"] = d.transport;
  out["sizeBytes"] = d.size_bytes;
  out["isInternal"] = d.is_internal;
  out["isRemovable"] = d.is_removable;
  out["isDiskImage"] = d.is_disk_image;
  out["isSynthesized"] = d.is_synthesized;
  out["hasApfs"] = d.has_apfs;
  out["primaryMountPoint"] = optional_text(d.primary_mount_point);
  out["primaryVolumeName"] = optional_text(d.primary_volume_name);
  out["partitions"] = ordered_json::array();
  for (const auto& p : d.partitions) out["partitions"].push_back(partition_json(p));
  return out;
}

int disks_command(std::span<const std::string> args) {
  if (!args.empty()) return fail("usage: vprobe disks");
  const block::DiskDiscoveryReport report = block::discover_macos();
  ordered_json out;
  out["os"] = report.os;
  out["elevatedHint"] = optional_text(report.elevated_hint);
  out["disks"] = ordered_json::array();
  for (const auto& d : report.disks) out["disks"].push_back(disk_json(d));
  // Texts are valid UTF-8 already; replace anyway rather than throw.
  const std::string text = out.dump(2, ' ', false, ordered_json::error_handler_t::replace);
  std::printf("%s\n", text.c_str());
  return 0;
}

}  // namespace

VANDREL_PROBE_COMMAND("disks", "disks", disks_command);

}  // namespace vandrel::probe
