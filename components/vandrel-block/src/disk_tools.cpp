#include "vandrel/block/disk_tools.h"

#include "disk_tool_standin_internal.h"
#include "vandrel/block/file_reader.h"

namespace vandrel::block {
namespace standin {
namespace {

using host::BlockDevice;

const std::vector<std::string> kListAll = {"list", "-plist"};
const std::vector<std::string> kListPhysical = {"list", "-plist", "physical"};
const std::vector<std::string> kListExternal = {"list", "-plist", "external"};
const std::vector<std::string> kIoregMedia = {"-a", "-r", "-c", "IOMedia", "-d", "1"};

constexpr std::string_view kApfsContent = "Apple_APFS";

bool is_external(const BlockDevice& device) { return !device.is_virtual && (device.removable || device.is_usb); }

std::string scheme_content(const std::optional<PartitionMap>& map, const BlockDevice& device) {
  if (map) {
    switch (map->scheme) {
      case PartitionScheme::gpt:
        return "GUID_partition_scheme";
      case PartitionScheme::mbr:
        return "FDisk_partition_scheme";
      case PartitionScheme::raw_apfs:
        return std::string(kApfsContent);
      case PartitionScheme::unknown:
        break;
    }
  }
  return device.mount ? device.mount->fs_type : std::string();
}

// A partition's content as the disk tool names it: its APFS type when the map
// says so, else the map's label, else the mounted file system's type.
std::string partition_content(const PartitionEntry* entry, const std::optional<host::MountInfo>& mount) {
  if (entry && entry->is_apfs) return std::string(kApfsContent);
  if (entry) return entry->type_label;
  return mount ? mount->fs_type : std::string();
}

PlistValue partition_dict(const std::string& identifier, const std::string& content, std::uint64_t size,
                          const std::optional<host::MountInfo>& mount) {
  PlistDict dict;
  dict.insert("Content", PlistValue::string(content));
  if (!identifier.empty()) dict.insert("DeviceIdentifier", PlistValue::string(identifier));
  if (mount) dict.insert("MountPoint", PlistValue::string(mount->mount_point));
  dict.insert("Size", PlistValue::unsigned_integer(size));
  return PlistValue::dict(std::move(dict));
}

// Kernel partitions first (matched to the map's entries by offset); entries
// the kernel has no device for (a loop device without partition scanning)
// follow without an identifier; a file system on the whole device becomes a
// partition named after the device so that its mount point shows.
PlistValue disk_entry(const BlockDevice& device, const std::optional<PartitionMap>& map) {
  PlistArray partitions;
  std::vector<bool> matched(map ? map->partitions.size() : 0, false);
  for (const host::BlockPartition& part : device.partitions) {
    const PartitionEntry* entry = nullptr;
    for (std::size_t i = 0; map && i < map->partitions.size(); ++i) {
      if (!matched[i] && map->partitions[i].offset_bytes == part.start_bytes) {
        entry = &map->partitions[i];
        matched[i] = true;
        break;
      }
    }
    partitions.push_back(partition_dict(part.name, partition_content(entry, part.mount), part.size_bytes, part.mount));
  }
  if (map && map->scheme != PartitionScheme::raw_apfs) {
    for (std::size_t i = 0; i < map->partitions.size(); ++i) {
      if (matched[i]) continue;
      const PartitionEntry& entry = map->partitions[i];
      partitions.push_back(partition_dict("", partition_content(&entry, std::nullopt), entry.size_bytes, std::nullopt));
    }
  }
  if (partitions.empty() && device.mount)
    partitions.push_back(partition_dict(device.name, device.mount->fs_type, device.size_bytes, device.mount));

  PlistDict dict;
  dict.insert("Content", PlistValue::string(scheme_content(map, device)));
  dict.insert("DeviceIdentifier", PlistValue::string(device.name));
  dict.insert("Partitions", PlistValue::array(std::move(partitions)));
  dict.insert("Size", PlistValue::unsigned_integer(device.size_bytes));
  return PlistValue::dict(std::move(dict));
}

PlistValue disk_list(const std::vector<BlockDevice>& devices, const PartitionDetector& detect) {
  PlistArray all;
  PlistArray whole;
  for (const BlockDevice& device : devices) {
    const std::optional<PartitionMap> map = device.size_bytes > 0 ? detect(device.name) : std::nullopt;
    all.push_back(disk_entry(device, map));
    whole.push_back(PlistValue::string(device.name));
  }
  PlistDict top;
  top.insert("AllDisksAndPartitions", PlistValue::array(std::move(all)));
  top.insert("WholeDisks", PlistValue::array(std::move(whole)));
  return PlistValue::dict(std::move(top));
}

PlistValue whole_disks(const std::vector<BlockDevice>& devices, bool (*keep)(const BlockDevice&)) {
  PlistArray whole;
  for (const BlockDevice& device : devices)
    if (keep(device)) whole.push_back(PlistValue::string(device.name));
  PlistDict top;
  top.insert("WholeDisks", PlistValue::array(std::move(whole)));
  return PlistValue::dict(std::move(top));
}

PlistValue media_registry(const std::vector<BlockDevice>& devices) {
  PlistArray media;
  for (const BlockDevice& device : devices) {
    PlistDict dict;
    dict.insert("BSD Name", PlistValue::string(device.name));
    dict.insert("Ejectable", PlistValue::boolean(device.removable || device.is_usb));
    if (!device.model.empty()) dict.insert("IORegistryEntryName", PlistValue::string(device.model + " Media"));
    dict.insert("Removable", PlistValue::boolean(device.removable));
    dict.insert("Size", PlistValue::unsigned_integer(device.size_bytes));
    dict.insert("Whole", PlistValue::boolean(true));
    media.push_back(PlistValue::dict(std::move(dict)));
  }
  return PlistValue::array(std::move(media));
}

std::optional<PartitionMap> detect_on_device(const std::string& name) {
  const auto reader = FileBlockReader::open("/dev/" + name);
  if (!reader) return std::nullopt;
  auto map = detect_partitions(*reader);
  if (!map) return std::nullopt;
  return std::move(*map);
}

}  // namespace

std::optional<PlistValue> answer_request(const ToolRequest& request, const std::vector<BlockDevice>& devices,
                                         const PartitionDetector& detect) {
  if (request.path == kDiskutilPath && request.args == kListAll) return disk_list(devices, detect);
  if (request.path == kDiskutilPath && request.args == kListPhysical)
    return whole_disks(devices, [](const BlockDevice& d) { return !d.is_virtual; });
  if (request.path == kDiskutilPath && request.args == kListExternal) return whole_disks(devices, is_external);
  if (request.path == kIoregPath && request.args == kIoregMedia) return media_registry(devices);
  return std::nullopt;
}

}  // namespace standin

ToolResult run_system_tool(const ToolRequest& request) {
#if !defined(__APPLE__)
  if (request.path == kDiskutilPath || request.path == kIoregPath) {
    const auto answer = standin::answer_request(request, host::list_block_devices(), standin::detect_on_device);
    if (!answer) return std::unexpected(request.path + " is not available on this system");
    return host::ChildOutput{.exit_status = 0, .timed_out = false, .out = standin::write_xml_plist(*answer)};
  }
#endif
  return host::run_child(request.path, request.args);
}

}  // namespace vandrel::block
