/*
 * Writes the records of an opened source as JSON: partition maps, checkpoints, volume and
 * container summaries, the opened-source summary that nests them, the checkpoint fallback reply
 * and the disk discovery report. Each record is one object whose keys follow the order of the
 * calls. Nested lists go through the sequence overload of write_json. Optional texts become null
 * through string_or_null, and optional numbers through a local helper.
 */
#include "vandrel/app/replies/record_json.h"

#include <fmt/format.h>

#include <cstdint>
#include <string>

namespace vandrel::app {

void write_json(JsonWriter& out, const block::PartitionEntry& entry) {
  out.begin_object();
  out.key("index");
  // The braces pick the std::uint64_t overload of number() and would refuse a narrowing
  // conversion, such as one from a signed type.
  out.number(std::uint64_t{entry.index});
  out.key("name");
  out.string(entry.name);
  out.key("typeGuid");
  out.string(entry.type_guid);
  out.key("typeLabel");
  out.string(entry.type_label);
  out.key("uniqueGuid");
  out.string(entry.unique_guid);
  out.key("startLba");
  out.number(entry.start_lba);
  out.key("endLba");
  out.number(entry.end_lba);
  out.key("offsetBytes");
  out.number(entry.offset_bytes);
  out.key("sizeBytes");
  out.number(entry.size_bytes);
  out.key("isApfs");
  out.boolean(entry.is_apfs);
  out.end_object();
}

void write_json(JsonWriter& out, const block::PartitionMap& map) {
  out.begin_object();
  out.key("scheme");
  // The scheme enum is written as the text block::scheme_text gives for it.
  out.string(block::scheme_text(map.scheme));
  out.key("sectorSize");
  out.number(std::uint64_t{map.sector_size});
  out.key("diskGuid");
  out.string_or_null(map.disk_guid);
  out.key("totalSizeBytes");
  out.number(map.total_size_bytes);
  out.key("partitions");
  write_json(out, map.partitions);
  out.end_object();
}

void write_json(JsonWriter& out, const core::CheckpointInfo& checkpoint) {
  out.begin_object();
  out.key("blockPaddr");
  out.number(checkpoint.block_paddr);
  out.key("xid");
  out.number(checkpoint.xid);
  out.key("checksumValid");
  out.boolean(checkpoint.checksum_valid);
  out.key("volumeCount");
  out.number(checkpoint.volume_count);
  out.key("isLatest");
  out.boolean(checkpoint.is_latest);
  out.end_object();
}

void write_json(JsonWriter& out, const core::VolumeSummary& volume) {
  out.begin_object();
  out.key("index");
  out.number(volume.index);
  out.key("oid");
  out.number(volume.oid);
  out.key("name");
  out.string(volume.name);
  out.key("uuid");
  out.string(volume.uuid);
  out.key("role");
  out.string(volume.role);
  out.key("isEncrypted");
  out.boolean(volume.is_encrypted);
  out.key("isUnlocked");
  out.boolean(volume.is_unlocked);
  out.key("isCaseInsensitive");
  out.boolean(volume.is_case_insensitive);
  out.key("isSealed");
  out.boolean(volume.is_sealed);
  out.key("usedBytes");
  out.number(volume.used_bytes);
  out.key("quotaBytes");
  out.number(volume.quota_bytes);
  out.key("reserveBytes");
  out.number(volume.reserve_bytes);
  out.key("numFiles");
  out.number(volume.num_files);
  out.key("numDirectories");
  out.number(volume.num_directories);
  out.key("numSymlinks");
  out.number(volume.num_symlinks);
  out.key("numSnapshots");
  out.number(volume.num_snapshots);
  out.key("formattedBy");
  out.string(volume.formatted_by);
  out.key("lastModIso");
  out.string_or_null(volume.last_mod_iso);
  out.end_object();
}

void write_json(JsonWriter& out, const core::ContainerSummary& container) {
  // Writes a present value as an unsigned number and an absent one as null, as string_or_null does
  // for texts.
  const auto number_or_null = [&out](const std::optional<std::uint64_t>& value) {
    if (value) {
      out.number(*value);
    } else {
      out.null();
    }
  };
  out.begin_object();
  out.key("uuid");
  out.string(container.uuid);
  out.key("blockSize");
  // As with the partition index, the braces widen block_size to std::uint64_t without allowing
  // narrowing.
  out.number(std::uint64_t{container.block_size});
  out.key("blockCount");
  out.number(container.block_count);
  out.key("totalBytes");
  out.number(container.total_bytes);
  out.key("freeBytes");
  number_or_null(container.free_bytes);
  out.key("usedBytes");
  number_or_null(container.used_bytes);
  out.key("latestXid");
  out.number(container.latest_xid);
  out.key("checkpointCount");
  out.number(container.checkpoint_count);
  out.key("hasKeylocker");
  out.boolean(container.has_keylocker);
  out.key("sourceKind");
  out.string(container.source_kind);
  out.key("volumes");
  write_json(out, container.volumes);
  out.end_object();
}

// Wraps write_members in an object of its own.
void write_json(JsonWriter& out, const core::OpenedSourceSummary& summary) {
  out.begin_object();
  write_members(out, summary);
  out.end_object();
}

// Writes key and value pairs only, with no braces, so it must run inside an object the caller has
// opened; this lets a reply add its own keys beside the summary's.
void write_members(JsonWriter& out, const core::OpenedSourceSummary& summary) {
  out.key("sourcePath");
  out.string(summary.source_path);
  out.key("sourceKind");
  out.string(summary.source_kind);
  out.key("partitionMap");
  write_json(out, summary.partition_map);
  out.key("selectedPartitionIndex");
  out.number(std::uint64_t{summary.selected_partition_index});
  out.key("container");
  write_json(out, summary.container);
  out.key("checkpoints");
  write_json(out, summary.checkpoints);
}

void write_checkpoint_fallback(JsonWriter& out, std::uint64_t used_xid, std::uint64_t used_block_paddr,
                               std::span<const core::CheckpointFailure> skipped) {
  // Failures are joined in the order given, with "; " between them. Two failures give "transaction
  // 12 at block 3: <message>; transaction 11 at block 2: <message>". An empty span gives an empty
  // reason and an empty skipped array.
  std::string reason;
  for (const core::CheckpointFailure& failure : skipped) {
    if (!reason.empty()) reason += "; ";
    reason += fmt::format("transaction {} at block {}: {}", failure.xid, failure.block_paddr, failure.error.message());
  }
  out.begin_object();
  out.key("usedXid");
  out.number(used_xid);
  out.key("usedBlockPaddr");
  out.number(used_block_paddr);
  out.key("reason");
  out.string(reason);
  out.key("skipped");
  out.begin_array();
  // Each failure is also listed on its own, in the same order, with only its own message as the
  // reason.
  for (const core::CheckpointFailure& failure : skipped) {
    out.begin_object();
    out.key("blockPaddr");
    out.number(failure.block_paddr);
    out.key("xid");
    out.number(failure.xid);
    out.key("reason");
    out.string(failure.error.message());
    out.end_object();
  }
  out.end_array();
  out.end_object();
}

void write_json(JsonWriter& out, const block::PhysicalPartitionInfo& partition) {
  out.begin_object();
  out.key("identifier");
  out.string(partition.identifier);
  out.key("devicePath");
  out.string(partition.device_path);
  out.key("name");
  out.string(partition.name);
  out.key("fsType");
  out.string(partition.fs_type);
  out.key("sizeBytes");
  out.number(partition.size_bytes);
  out.key("mountPoint");
  out.string_or_null(partition.mount_point);
  out.key("isApfs");
  out.boolean(partition.is_apfs);
  out.key("isEncrypted");
  out.boolean(partition.is_encrypted);
  out.end_object();
}

// A disk's partitions are nested as an array of the partition objects written above.
void write_json(JsonWriter& out, const block::PhysicalDiskInfo& disk) {
  out.begin_object();
  out.key("identifier");
  out.string(disk.identifier);
  out.key("devicePath");
  out.string(disk.device_path);
  out.key("model");
  out.string(disk.model);
  out.key("transport");
  out.string(disk.transport);
  out.key("sizeBytes");
  out.number(disk.size_bytes);
  out.key("isInternal");
  out.boolean(disk.is_internal);
  out.key("isRemovable");
  out.boolean(disk.is_removable);
  out.key("isDiskImage");
  out.boolean(disk.is_disk_image);
  out.key("isSynthesized");
  out.boolean(disk.is_synthesized);
  out.key("hasApfs");
  out.boolean(disk.has_apfs);
  out.key("primaryMountPoint");
  out.string_or_null(disk.primary_mount_point);
  out.key("primaryVolumeName");
  out.string_or_null(disk.primary_volume_name);
  out.key("partitions");
  write_json(out, disk.partitions);
  out.end_object();
}

// elevated_hint is null when absent; disks holds one object per disk, as written above.
void write_json(JsonWriter& out, const block::DiskDiscoveryReport& report) {
  out.begin_object();
  out.key("os");
  out.string(report.os);
  out.key("elevatedHint");
  out.string_or_null(report.elevated_hint);
  out.key("disks");
  write_json(out, report.disks);
  out.end_object();
}

}  // namespace vandrel::app
