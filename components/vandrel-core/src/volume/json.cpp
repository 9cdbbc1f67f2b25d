/*
 * Turns the library's summary, listing and report records into JSON objects with camel-case keys,
 * built as nlohmann ordered_json so keys come out in the order they are written here. Optional
 * fields become null when empty, and vectors become arrays by calling the matching json_of on each
 * item, so nested records such as a partition map inside a source summary or an entry inside a
 * stat share one layout. File entries also have a streaming path: write_json emits the same keys
 * in the same order through a JsonWriter, and json_size_hint predicts that output's length.
 * checkpoint_fallback_json describes the checkpoints the container passed over, or is null when
 * there were none.
 */
#include "vandrel/core/volume/json.h"

namespace vandrel::core {
namespace {

using nlohmann::ordered_json;

// An engaged optional becomes its value's JSON and an empty one becomes null, so the key is always
// present: a missing disk GUID gives "diskGuid": null.
template <typename T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

// Builds an array in the vector's order by calling the json_of overload for each item; starting
// from ordered_json::array() makes an empty vector serialize as [] rather than null.
template <typename T>
ordered_json array_of(const std::vector<T>& items) {
  ordered_json array = ordered_json::array();
  for (const T& item : items) array.push_back(json_of(item));
  return array;
}

}  // namespace

ordered_json json_of(const block::PartitionEntry& entry) {
  return ordered_json{{"index", entry.index},
                      {"name", entry.name},
                      {"typeGuid", entry.type_guid},
                      {"typeLabel", entry.type_label},
                      {"uniqueGuid", entry.unique_guid},
                      {"startLba", entry.start_lba},
                      {"endLba", entry.end_lba},
                      {"offsetBytes", entry.offset_bytes},
                      {"sizeBytes", entry.size_bytes},
                      {"isApfs", entry.is_apfs}};
}

// Partitions nest as the objects json_of(PartitionEntry) builds, and a missing disk GUID is
// written as null.
ordered_json json_of(const block::PartitionMap& map) {
  return ordered_json{{"scheme", std::string(block::scheme_text(map.scheme))},
                      {"sectorSize", map.sector_size},
                      {"diskGuid", optional_json(map.disk_guid)},
                      {"totalSizeBytes", map.total_size_bytes},
                      {"partitions", array_of(map.partitions)}};
}

ordered_json json_of(const CheckpointInfo& checkpoint) {
  return ordered_json{{"blockPaddr", checkpoint.block_paddr},
                      {"xid", checkpoint.xid},
                      {"checksumValid", checkpoint.checksum_valid},
                      {"volumeCount", checkpoint.volume_count},
                      {"isLatest", checkpoint.is_latest}};
}

ordered_json json_of(const VolumeSummary& volume) {
  return ordered_json{{"index", volume.index},
                      {"oid", volume.oid},
                      {"name", volume.name},
                      {"uuid", volume.uuid},
                      {"role", volume.role},
                      {"isEncrypted", volume.is_encrypted},
                      {"isUnlocked", volume.is_unlocked},
                      {"isCaseInsensitive", volume.is_case_insensitive},
                      {"isSealed", volume.is_sealed},
                      {"usedBytes", volume.used_bytes},
                      {"quotaBytes", volume.quota_bytes},
                      {"reserveBytes", volume.reserve_bytes},
                      {"numFiles", volume.num_files},
                      {"numDirectories", volume.num_directories},
                      {"numSymlinks", volume.num_symlinks},
                      {"numSnapshots", volume.num_snapshots},
                      {"formattedBy", volume.formatted_by},
                      {"lastModIso", optional_json(volume.last_mod_iso)}};
}

// freeBytes and usedBytes are null when the summary has no value for them; volumes nest as
// VolumeSummary objects.
ordered_json json_of(const ContainerSummary& container) {
  return ordered_json{{"uuid", container.uuid},
                      {"blockSize", container.block_size},
                      {"blockCount", container.block_count},
                      {"totalBytes", container.total_bytes},
                      {"freeBytes", optional_json(container.free_bytes)},
                      {"usedBytes", optional_json(container.used_bytes)},
                      {"latestXid", container.latest_xid},
                      {"checkpointCount", container.checkpoint_count},
                      {"hasKeylocker", container.has_keylocker},
                      {"sourceKind", container.source_kind},
                      {"volumes", array_of(container.volumes)}};
}

// Nests the partition map, container and checkpoint objects, so this one object carries the whole
// report for an opened source.
ordered_json json_of(const OpenedSourceSummary& summary) {
  return ordered_json{{"sourcePath", summary.source_path},
                      {"sourceKind", summary.source_kind},
                      {"partitionMap", json_of(summary.partition_map)},
                      {"selectedPartitionIndex", summary.selected_partition_index},
                      {"container", json_of(summary.container)},
                      {"checkpoints", array_of(summary.checkpoints)}};
}

// Returns JSON null when no checkpoint was skipped. Otherwise each skipped checkpoint yields one
// list item, and all are also joined into one reason with "; " between them: failures at
// transactions 9 and 8 give "transaction 9 at block …: …; transaction 8 at block …: …". usedXid
// and usedBlockPaddr come from the superblock the container ended up using.
ordered_json checkpoint_fallback_json(const ApfsContainer& container) {
  const std::vector<CheckpointFailure>& skipped = container.skipped_checkpoints();
  if (skipped.empty()) return nullptr;
  ordered_json list = ordered_json::array();
  std::string reason;
  for (const CheckpointFailure& failure : skipped) {
    // The message is taken once and serves both the joined text and the list item.
    const std::string why = failure.error.message();
    if (!reason.empty()) reason += "; ";
    reason += fmt::format("transaction {} at block {}: {}", failure.xid, failure.block_paddr, why);
    list.push_back(ordered_json{{"blockPaddr", failure.block_paddr}, {"xid", failure.xid}, {"reason", why}});
  }
  return ordered_json{{"usedXid", container.superblock().xid()},
                      {"usedBlockPaddr", container.superblock().paddr},
                      {"reason", std::move(reason)},
                      {"skipped", std::move(list)}};
}

// Key names and order match write_json below, so the built object and the streamed one have the
// same layout.
ordered_json json_of(const FileEntry& entry) {
  return ordered_json{{"inode", entry.inode},
                      {"privateId", entry.private_id},
                      {"name", entry.name},
                      {"path", entry.path},
                      {"kind", std::string(file_kind_text(entry.kind))},
                      {"sizeBytes", entry.size_bytes},
                      {"allocedBytes", entry.alloced_bytes},
                      {"mode", entry.mode},
                      {"permissions", entry.permissions},
                      {"uid", entry.uid},
                      {"gid", entry.gid},
                      {"createdIso", optional_json(entry.created_iso)},
                      {"modifiedIso", optional_json(entry.modified_iso)},
                      {"accessedIso", optional_json(entry.accessed_iso)},
                      {"isCompressed", entry.is_compressed},
                      {"compressionLabel", optional_json(entry.compression_label)},
                      {"symlinkTarget", optional_json(entry.symlink_target)},
                      {"xattrCount", entry.xattr_count}};
}

// Streams the same record as json_of(FileEntry) key by key without building an ordered_json.
// json_size_hint counts exactly these keys and values, so a key added or changed here must be
// accounted for there too.
void write_json(JsonWriter& out, const FileEntry& entry) {
  out.begin_object();
  out.key("inode");
  out.number(entry.inode);
  out.key("privateId");
  out.number(entry.private_id);
  out.key("name");
  out.string(entry.name);
  out.key("path");
  out.string(entry.path);
  out.key("kind");
  out.string(file_kind_text(entry.kind));
  out.key("sizeBytes");
  out.number(entry.size_bytes);
  out.key("allocedBytes");
  out.number(entry.alloced_bytes);
  out.key("mode");
  // mode, uid and gid are widened to std::uint64_t before being written as numbers.
  out.number(std::uint64_t{entry.mode});
  out.key("permissions");
  out.string(entry.permissions);
  out.key("uid");
  out.number(std::uint64_t{entry.uid});
  out.key("gid");
  out.number(std::uint64_t{entry.gid});
  out.key("createdIso");
  out.string_or_null(entry.created_iso);
  out.key("modifiedIso");
  out.string_or_null(entry.modified_iso);
  out.key("accessedIso");
  out.string_or_null(entry.accessed_iso);
  out.key("isCompressed");
  out.boolean(entry.is_compressed);
  out.key("compressionLabel");
  out.string_or_null(entry.compression_label);
  out.key("symlinkTarget");
  out.string_or_null(entry.symlink_target);
  out.key("xattrCount");
  out.number(entry.xattr_count);
  out.end_object();
}

// Estimates the length of write_json's output for this entry: the length of a blank record, plus
// each text's bytes, plus each number's digits beyond the first. The blank record is serialized
// once, on the first call, and kept in a function-local static.
std::size_t json_size_hint(const FileEntry& entry) {
  // The record with every text empty (the optional ones present), kind
  // "other", every number 0 and false; then what each value changes.
  static const std::size_t fixed = [] {
    FileEntry empty;
    // Setting the optional strings to empty makes the blank record write "" for each, the baseline
    // the optional lambda measures from.
    empty.created_iso = empty.modified_iso = empty.accessed_iso = std::string();
    empty.compression_label = empty.symlink_target = std::string();
    std::string text;
    JsonWriter out(text);
    write_json(out, empty);
    return text.size();
  }();
  // Extra digits over the single "0" the blank record already holds: 0 adds 0, and 12345 adds 4.
  const auto digits = [](std::uint64_t value) {
    std::size_t count = 1;
    for (; value >= 10; value /= 10) ++count;
    return count - 1;
  };
  // A present text adds its bytes between the quotes already counted. An absent one is written as
  // null, four characters where "" took two, so it adds 2.
  const auto optional = [](const std::optional<std::string>& text) { return text ? text->size() : 2; };
  // The kind adds the difference between its text and "other"'s, which may be negative. A true is
  // one character shorter than the blank record's false, so it subtracts 1.
  return fixed + entry.name.size() + entry.path.size() + entry.permissions.size() +
         file_kind_text(entry.kind).size() - file_kind_text(FileKind::other).size() + optional(entry.created_iso) +
         optional(entry.modified_iso) + optional(entry.accessed_iso) + optional(entry.compression_label) +
         optional(entry.symlink_target) + digits(entry.inode) + digits(entry.private_id) + digits(entry.size_bytes) +
         digits(entry.alloced_bytes) + digits(entry.mode) + digits(entry.uid) + digits(entry.gid) +
         digits(entry.xattr_count) - (entry.is_compressed ? 1 : 0);
}

// previewUtf8 is null when there is no text preview, while previewHex is always written as a
// string.
ordered_json json_of(const XattrInfo& xattr) {
  return ordered_json{{"name", xattr.name},
                      {"sizeBytes", xattr.size_bytes},
                      {"inline", xattr.is_inline},
                      {"previewUtf8", optional_json(xattr.preview_utf8)},
                      {"previewHex", xattr.preview_hex}};
}

ordered_json json_of(const ExtentInfo& extent) {
  return ordered_json{{"logicalOffset", extent.logical_offset},
                      {"lengthBytes", extent.length_bytes},
                      {"physBlock", extent.phys_block},
                      {"cryptoId", extent.crypto_id}};
}

// The entry nests through json_of(FileEntry), so a stat carries the same entry object a listing
// does; xattrs and extents become arrays of their own objects.
ordered_json json_of(const FileStat& stat) {
  return ordered_json{{"entry", json_of(stat.entry)},
                      {"nlinkOrChildren", stat.nlink_or_children},
                      {"bsdFlags", stat.bsd_flags},
                      {"internalFlags", stat.internal_flags},
                      {"xattrs", array_of(stat.xattrs)},
                      {"extents", array_of(stat.extents)}};
}

ordered_json json_of(const block::PhysicalPartitionInfo& partition) {
  return ordered_json{{"identifier", partition.identifier},
                      {"devicePath", partition.device_path},
                      {"name", partition.name},
                      {"fsType", partition.fs_type},
                      {"sizeBytes", partition.size_bytes},
                      {"mountPoint", optional_json(partition.mount_point)},
                      {"isApfs", partition.is_apfs},
                      {"isEncrypted", partition.is_encrypted}};
}

// The primary mount point and volume name may be null; partitions nest through
// json_of(PhysicalPartitionInfo).
ordered_json json_of(const block::PhysicalDiskInfo& disk) {
  return ordered_json{{"identifier", disk.identifier},
                      {"devicePath", disk.device_path},
                      {"model", disk.model},
                      {"transport", disk.transport},
                      {"sizeBytes", disk.size_bytes},
                      {"isInternal", disk.is_internal},
                      {"isRemovable", disk.is_removable},
                      {"isDiskImage", disk.is_disk_image},
                      {"isSynthesized", disk.is_synthesized},
                      {"hasApfs", disk.has_apfs},
                      {"primaryMountPoint", optional_json(disk.primary_mount_point)},
                      {"primaryVolumeName", optional_json(disk.primary_volume_name)},
                      {"partitions", array_of(disk.partitions)}};
}

ordered_json json_of(const block::DiskDiscoveryReport& report) {
  return ordered_json{
      {"os", report.os}, {"elevatedHint", optional_json(report.elevated_hint)}, {"disks", array_of(report.disks)}};
}

// sha256 is null when the report carries no digest.
ordered_json json_of(const ExportReport& report) {
  return ordered_json{{"filesExported", report.files_exported},
                      {"dirsCreated", report.dirs_created},
                      {"symlinksExported", report.symlinks_exported},
                      {"bytesWritten", report.bytes_written},
                      {"sha256", optional_json(report.sha256)},
                      {"destination", report.destination},
                      {"warnings", report.warnings}};
}

}  // namespace vandrel::core
