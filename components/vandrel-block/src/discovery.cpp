/*
 * Lists the host's disks with their partitions and APFS volumes. On Apple systems it runs four
 * tools in parallel through a ToolRunner: three kDiskutilPath listings (all, physical, external)
 * and a kIoregPath media query. Each output is parsed as an XML property list, and the results are
 * joined. The full listing supplies the disks. The physical and external sets, together with the
 * registry's model and removable flags, classify them. Each APFS container's volumes are also lent
 * to the whole disks holding its physical stores.
 */
#include "vandrel/block/discovery.h"

#include <algorithm>
#include <array>
#include <map>
#include <thread>

#include "discovery_internal.h"
#include "vandrel/host/block_devices.h"
#include "vandrel/host/utf8.h"

namespace vandrel::block {
namespace {

// Facts about one whole disk from the media registry, keyed by BSD name.
struct IoMediaMeta {
  std::string model;
  bool removable = false;
  bool ejectable = false;
};

const ToolRequest kAllDisks{std::string(kDiskutilPath), {"list", "-plist"}};
const ToolRequest kPhysicalDisks{std::string(kDiskutilPath), {"list", "-plist", "physical"}};
const ToolRequest kExternalDisks{std::string(kDiskutilPath), {"list", "-plist", "external"}};
const ToolRequest kMediaRegistry{std::string(kIoregPath), {"-a", "-r", "-c", "IOMedia", "-d", "1"}};

// The value of `first`, or of `second` only when `first` is absent: a `first`
// of the wrong type reads as missing, it does not fall through.
const PlistValue* first_of(const PlistDict& dict, std::string_view first, std::string_view second) {
  if (const PlistValue* value = dict.find(first)) return value;
  return dict.find(second);
}

// Only a string value counts; a missing or non-string value gives nullopt, and the text passes
// through host::to_valid_utf8.
std::optional<std::string> text_of(const PlistValue* value) {
  if (!value || !value->as_string()) return std::nullopt;
  return host::to_valid_utf8(*value->as_string());
}

// Like text_of, but an empty string also counts as absent, so an empty MountPoint means not
// mounted.
std::optional<std::string> non_empty_text_of(const PlistValue* value) {
  auto text = text_of(value);
  if (text && text->empty()) return std::nullopt;
  return text;
}

// A missing value, or one of another type, reads as 0 or false.
std::uint64_t uint_of(const PlistValue* value) { return value ? value->as_uint().value_or(0) : 0; }
bool bool_of(const PlistValue* value) { return value ? value->as_bool().value_or(false) : false; }

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// The top value of a tool's output when the tool ran with success and printed
// an XML property list.
std::optional<PlistValue> read_output(const ToolResult& output) {
  // A tool that could not run, exited without success, or printed something other than an XML
  // property list gives nullopt in every case, so callers treat all three as no data.
  if (!output || !output->success()) return std::nullopt;
  auto parsed = parse_xml_plist(host::as_bytes(output->out));
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

// Keeps only registry entries whose Whole is exactly true and that have a string BSD Name; a later
// entry with the same BSD name replaces an earlier one.
std::map<std::string, IoMediaMeta> read_media_registry(const ToolResult& output) {
  std::map<std::string, IoMediaMeta> media;
  const auto top = read_output(output);
  if (!top || !top->as_array()) return media;
  for (const PlistValue& element : *top->as_array()) {
    const PlistDict* dict = element.as_dict();
    if (!dict) continue;
    const PlistValue* whole = dict->find("Whole");
    const auto bsd_name = text_of(dict->find("BSD Name"));
    if (!whole || whole->as_bool() != true || !bsd_name) continue;
    // The model falls back to the BSD name. A trailing ' Media' is cut and white space is trimmed,
    // so 'Example Media' becomes 'Example'.
    std::string model = text_of(dict->find("IORegistryEntryName")).value_or(*bsd_name);
    if (model.size() > 5 && model.ends_with(" Media")) model.resize(model.size() - 6);
    media[*bsd_name] = IoMediaMeta{.model = std::string(host::trim_white_space(model)),
                                   .removable = bool_of(dict->find("Removable")),
                                   .ejectable = bool_of(dict->find("Ejectable"))};
  }
  return media;
}

// disk0s2 -> disk0, disk10s1 -> disk10; anything else stands for itself.
std::string whole_disk_of(const std::string& identifier) {
  // Cuts at the first 's' after 'disk'; 'disk5' has none and stays as it is.
  if (identifier.size() >= 4 && identifier.starts_with("disk")) {
    const std::string_view rest = std::string_view(identifier).substr(4);
    if (const auto slice = rest.find('s'); slice != std::string_view::npos)
      return "disk" + std::string(rest.substr(0, slice));
  }
  return identifier;
}

// Elements that are not dicts, or that lack a string DeviceIdentifier, are dropped by
// parse_apfs_volume_dict.
std::vector<PhysicalPartitionInfo> parse_volumes(const PlistArray& volumes) {
  std::vector<PhysicalPartitionInfo> parsed;
  for (const PlistValue& element : volumes)
    if (auto volume = parse_apfs_volume_dict(element)) parsed.push_back(std::move(*volume));
  return parsed;
}

bool has_identifier(const std::vector<PhysicalPartitionInfo>& list, const std::string& identifier) {
  return std::any_of(list.begin(), list.end(),
                     [&](const PhysicalPartitionInfo& p) { return p.identifier == identifier; });
}

// APFS volumes of every container, gathered under the whole disks that hold
// the container's physical stores.
std::map<std::string, std::vector<PhysicalPartitionInfo>> lent_volumes(const PlistArray& entries) {
  std::map<std::string, std::vector<PhysicalPartitionInfo>> lent;
  // Only entries carrying both an APFSVolumes array and an APFSPhysicalStores array contribute.
  for (const PlistValue& entry : entries) {
    const PlistDict* dict = entry.as_dict();
    if (!dict) continue;
    const PlistValue* volumes = dict->find("APFSVolumes");
    const PlistValue* stores = dict->find("APFSPhysicalStores");
    if (!volumes || !volumes->as_array() || !stores || !stores->as_array()) continue;
    const auto parsed = parse_volumes(*volumes->as_array());
    for (const PlistValue& store : *stores->as_array()) {
      const PlistDict* store_dict = store.as_dict();
      const auto identifier = store_dict ? text_of(store_dict->find("DeviceIdentifier")) : std::nullopt;
      if (!identifier) continue;
      // Stores on several slices of one whole disk share a single list, and has_identifier keeps
      // each volume in it only once.
      auto& list = lent[whole_disk_of(*identifier)];
      for (const auto& volume : parsed)
        if (!has_identifier(list, volume.identifier)) list.push_back(volume);
    }
  }
  return lent;
}

// A missing DeviceIdentifier leaves an empty identifier and a device path of just '/dev/'. A
// missing VolumeName falls back to the Content text.
PhysicalPartitionInfo parse_partition(const PlistDict& dict) {
  PhysicalPartitionInfo partition;
  partition.identifier = text_of(dict.find("DeviceIdentifier")).value_or("");
  partition.device_path = "/dev/" + partition.identifier;
  partition.fs_type = text_of(dict.find("Content")).value_or("");
  partition.size_bytes = uint_of(dict.find("Size"));
  partition.name = text_of(dict.find("VolumeName")).value_or(partition.fs_type);
  partition.mount_point = non_empty_text_of(dict.find("MountPoint"));
  partition.is_apfs = contains(partition.fs_type, "APFS");
  return partition;
}

// Cross-tool lookups that build_disk consults for every disk, filled once in discover_disks.
struct DiskSets {
  std::set<std::string> physical;
  std::set<std::string> external;
  std::map<std::string, IoMediaMeta> media;
  std::map<std::string, std::vector<PhysicalPartitionInfo>> lent;
};

std::optional<PhysicalDiskInfo> build_disk(const PlistValue& entry, const DiskSets& sets) {
  const PlistDict* dict = entry.as_dict();
  if (!dict) return std::nullopt;
  // Entries without a non-empty string DeviceIdentifier are skipped, not reported.
  const auto identifier = non_empty_text_of(dict->find("DeviceIdentifier"));
  if (!identifier) return std::nullopt;

  PhysicalDiskInfo disk;
  disk.identifier = *identifier;
  disk.device_path = "/dev/" + disk.identifier;
  const bool physical = sets.physical.contains(disk.identifier);
  const bool external = sets.external.contains(disk.identifier);
  const auto media = sets.media.find(disk.identifier);
  const bool have_media = media != sets.media.end();
  disk.model = have_media && !media->second.model.empty() ? media->second.model : disk.identifier;
  const PlistValue* volumes = dict->find("APFSVolumes");
  // The presence of the APFSVolumes key, of any type, marks the disk as synthesized; its volumes
  // are read only if the key holds an array.
  disk.is_synthesized = volumes != nullptr;
  // The removable flag passed on is true when the registry marks the disk removable or ejectable;
  // a disk the registry does not know passes false.
  internal::classify_disk(disk, physical, external, have_media && (media->second.removable || media->second.ejectable));
  disk.size_bytes = uint_of(dict->find("Size"));
  // has_apfs can become true from APFS in Content, a synthesized disk, any APFS partition, a
  // volume array or lent volumes, and nothing below clears it.
  disk.has_apfs = contains(text_of(dict->find("Content")).value_or(""), "APFS") || disk.is_synthesized;

  if (const PlistValue* partitions = dict->find("Partitions"); partitions && partitions->as_array()) {
    for (const PlistValue& element : *partitions->as_array()) {
      if (!element.as_dict()) continue;
      disk.partitions.push_back(parse_partition(*element.as_dict()));
      if (disk.partitions.back().is_apfs) disk.has_apfs = true;
    }
  }
  if (volumes && volumes->as_array()) {
    for (auto& volume : parse_volumes(*volumes->as_array())) disk.partitions.push_back(std::move(volume));
    disk.has_apfs = true;
  }
  // Lent volumes go only onto non-synthesized disks, and are skipped where an identifier is
  // already listed.
  if (!disk.is_synthesized) {
    if (const auto lent = sets.lent.find(disk.identifier); lent != sets.lent.end()) {
      for (const auto& volume : lent->second)
        if (!has_identifier(disk.partitions, volume.identifier)) disk.partitions.push_back(volume);
      disk.has_apfs = true;
    }
  }
  internal::choose_primary(disk);
  return disk;
}

// Runs the four tools side by side; a thread that cannot be started counts as
// a tool that could not be started.
std::array<ToolResult, 4> run_tools(const ToolRunner& run) {
  // This order fixes the result indexes that discover_disks reads: 0 all disks, 1 physical, 2
  // external, 3 media registry.
  const std::array<const ToolRequest*, 4> requests = {&kAllDisks, &kPhysicalDisks, &kExternalDisks, &kMediaRegistry};
  std::array<ToolResult, 4> results;
  std::array<std::thread, 4> threads;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    // Each slot starts as a failure, so a thread that never starts leaves this message in place.
    results[i] = std::unexpected(std::string("could not start a thread"));
    try {
      // The lambda captures locals by reference, which relies on every started thread being joined
      // below before the locals go out of scope.
      threads[i] = std::thread([&run, &results, &requests, i] {
        // An exception derived from std::exception thrown by the runner becomes a failed result
        // carrying what().
        try {
          results[i] = run(*requests[i]);
        } catch (const std::exception& error) {
          results[i] = std::unexpected(std::string(error.what()));
        }
      });
    } catch (const std::system_error&) {
      // results[i] already says why.
    }
  }
  // Threads that never started are default-constructed and not joinable, so the loop skips them.
  for (auto& thread : threads)
    if (thread.joinable()) thread.join();
  return results;
}

}  // namespace

// Each field takes its first key, or the second only when the first is absent. Example: with
// neither VolumeName nor Name, the name is 'APFS Volume'.
std::optional<PhysicalPartitionInfo> parse_apfs_volume_dict(const PlistValue& value) {
  const PlistDict* dict = value.as_dict();
  if (!dict) return std::nullopt;
  const auto identifier = text_of(dict->find("DeviceIdentifier"));
  if (!identifier) return std::nullopt;

  PhysicalPartitionInfo volume;
  volume.identifier = *identifier;
  volume.device_path = "/dev/" + volume.identifier;
  volume.name = text_of(first_of(*dict, "VolumeName", "Name")).value_or("APFS Volume");
  volume.fs_type = "APFS Volume";
  volume.size_bytes = uint_of(first_of(*dict, "CapacityInUse", "Size"));
  volume.mount_point = non_empty_text_of(dict->find("MountPoint"));
  // An unmounted volume takes the mount point of the first snapshot entry that has a non-empty
  // one.
  if (!volume.mount_point) {
    const PlistValue* snapshots = first_of(*dict, "MountedSnapshots", "APFSSnapshots");
    if (snapshots && snapshots->as_array()) {
      for (const PlistValue& snapshot : *snapshots->as_array()) {
        const PlistDict* snapshot_dict = snapshot.as_dict();
        if (!snapshot_dict) continue;
        if (auto mount = non_empty_text_of(first_of(*snapshot_dict, "SnapshotMountPoint", "MountPoint"))) {
          volume.mount_point = std::move(mount);
          break;
        }
      }
    }
  }
  volume.is_apfs = true;
  volume.is_encrypted = bool_of(first_of(*dict, "Encrypted", "Encryption"));
  return volume;
}

// A failed tool, or output without a WholeDisks array, yields an empty set; non-string elements
// are skipped.
std::set<std::string> extract_whole_disks_set(const ToolResult& output) {
  std::set<std::string> disks;
  const auto top = read_output(output);
  const PlistDict* dict = top ? top->as_dict() : nullptr;
  const PlistValue* whole = dict ? dict->find("WholeDisks") : nullptr;
  if (!whole || !whole->as_array()) return disks;
  for (const PlistValue& element : *whole->as_array())
    if (auto text = text_of(&element)) disks.insert(std::move(*text));
  return disks;
}

DiskDiscoveryReport discover_disks(const ToolRunner& run) {
  const auto results = run_tools(run);
  DiskDiscoveryReport report;
  // The hint is set only when the full-listing tool could not be run at all. A tool that ran but
  // failed, or printed no usable list, gives an empty report without the hint.
  if (!results[0]) {
    report.elevated_hint = std::string(kDiskutilMissingHint);
    return report;
  }
  const auto all = read_output(results[0]);
  const PlistDict* top = all ? all->as_dict() : nullptr;
  const PlistValue* entries_value = top ? top->find("AllDisksAndPartitions") : nullptr;
  if (!entries_value || !entries_value->as_array()) return report;
  const PlistArray& entries = *entries_value->as_array();

  // If any of the other three tools fails, only its set or map is empty, so disks are still listed
  // with less classification.
  DiskSets sets{.physical = extract_whole_disks_set(results[1]),
                .external = extract_whole_disks_set(results[2]),
                .media = read_media_registry(results[3]),
                .lent = lent_volumes(entries)};
  std::vector<PhysicalDiskInfo> disks;
  for (const PlistValue& entry : entries)
    if (auto disk = build_disk(entry, sets)) disks.push_back(std::move(*disk));
  return internal::finished_report(std::move(disks));
}

// On other platforms, the devices from host::list_block_devices go to internal::discover_linux
// together with internal::detect_on_device.
DiskDiscoveryReport discover_macos() {
#if defined(__APPLE__)
  return discover_disks(run_system_tool);
#else
  return internal::discover_linux(host::list_block_devices(), internal::detect_on_device);
#endif
}

}  // namespace vandrel::block
