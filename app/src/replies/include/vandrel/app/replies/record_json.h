#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "vandrel/app/replies/json_writer.h"
#include "vandrel/block/discovery.h"
#include "vandrel/block/partition_map.h"
#include "vandrel/core/features/export.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/features/space.h"
#include "vandrel/core/features/verify.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/entries.h"
#include "vandrel/core/volume/session.h"

namespace vandrel::app {

// The JSON form of the engine's and the block layer's records, written
// straight into a reply's text: camelCase keys in their fixed order, every key
// in every record, absent optional values as null.

// Entries and details (entry_json.cpp).
void write_json(JsonWriter& out, const core::FileEntry& entry);
void write_json(JsonWriter& out, const core::XattrInfo& xattr);
void write_json(JsonWriter& out, const core::ExtentInfo& extent);
void write_json(JsonWriter& out, const core::FileStat& stat);
// The length of an entry written compactly, exact when no byte of its texts
// needs an escape: what a list's text reserves so that it is not copied
// while it grows.
[[nodiscard]] std::size_t json_size_hint(const core::FileEntry& entry);

// The opened source and the disk list (source_json.cpp).
void write_json(JsonWriter& out, const block::PartitionEntry& entry);
void write_json(JsonWriter& out, const block::PartitionMap& map);
void write_json(JsonWriter& out, const core::CheckpointInfo& checkpoint);
void write_json(JsonWriter& out, const core::VolumeSummary& volume);
void write_json(JsonWriter& out, const core::ContainerSummary& container);
void write_json(JsonWriter& out, const core::OpenedSourceSummary& summary);
// The same record's members alone, for a reply that adds its own after them.
void write_members(JsonWriter& out, const core::OpenedSourceSummary& summary);
// Which checkpoint an open used (`used_xid` at `used_block_paddr`) and why
// the newer ones, `skipped` newest first, were passed over: {"usedXid",
// "usedBlockPaddr", "reason", "skipped": [{"blockPaddr", "xid", "reason"}]},
// the first "reason" naming each of them in turn.
void write_checkpoint_fallback(JsonWriter& out, std::uint64_t used_xid, std::uint64_t used_block_paddr,
                               std::span<const core::CheckpointFailure> skipped);
void write_json(JsonWriter& out, const block::PhysicalPartitionInfo& partition);
void write_json(JsonWriter& out, const block::PhysicalDiskInfo& disk);
void write_json(JsonWriter& out, const block::DiskDiscoveryReport& report);

// What reads a whole volume reports (report_json.cpp).
void write_json(JsonWriter& out, const core::SnapshotInfo& snapshot);
void write_json(JsonWriter& out, const core::SpaceEntry& entry);
void write_json(JsonWriter& out, const core::ExtensionStat& stat);
void write_json(JsonWriter& out, const core::SpaceAnalysisReport& report);
void write_json(JsonWriter& out, const core::IntegrityCheckItem& item);
void write_json(JsonWriter& out, const core::IntegrityReport& report);
void write_json(JsonWriter& out, const core::ExportReport& report);

}  // namespace vandrel::app
