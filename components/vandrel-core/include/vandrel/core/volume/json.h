#pragma once

#include <nlohmann/json.hpp>

#include "vandrel/block/discovery.h"
#include "vandrel/block/partition_map.h"
#include "vandrel/core/base/json_writer.h"
#include "vandrel/core/features/export.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/entries.h"
#include "vandrel/core/volume/session.h"

namespace vandrel::core {

// The JSON form of the engine's records: camelCase keys in their fixed
// order, absent optional values as null.
[[nodiscard]] nlohmann::ordered_json json_of(const block::PartitionEntry& entry);
[[nodiscard]] nlohmann::ordered_json json_of(const block::PartitionMap& map);
[[nodiscard]] nlohmann::ordered_json json_of(const CheckpointInfo& checkpoint);
[[nodiscard]] nlohmann::ordered_json json_of(const VolumeSummary& volume);
[[nodiscard]] nlohmann::ordered_json json_of(const ContainerSummary& container);
[[nodiscard]] nlohmann::ordered_json json_of(const OpenedSourceSummary& summary);
// Which checkpoint the open used and why the newer ones were passed over:
// {"usedXid", "usedBlockPaddr", "reason", "skipped": [{"blockPaddr", "xid",
// "reason"}]}, newest first; null when the newest valid copy was used.
[[nodiscard]] nlohmann::ordered_json checkpoint_fallback_json(const ApfsContainer& container);
[[nodiscard]] nlohmann::ordered_json json_of(const FileEntry& entry);
// The same record written straight out, as json_of(entry) would dump: the
// listing and search replies, where building the values would cost more
// than the listing itself.
void write_json(JsonWriter& out, const FileEntry& entry);
// The length of that record written compactly, exact when no byte of its
// texts needs an escape: what a list's text reserves so that it is not
// copied while it grows.
[[nodiscard]] std::size_t json_size_hint(const FileEntry& entry);
[[nodiscard]] nlohmann::ordered_json json_of(const XattrInfo& xattr);
[[nodiscard]] nlohmann::ordered_json json_of(const ExtentInfo& extent);
[[nodiscard]] nlohmann::ordered_json json_of(const FileStat& stat);
// The disk list of disk discovery.
[[nodiscard]] nlohmann::ordered_json json_of(const block::PhysicalPartitionInfo& partition);
[[nodiscard]] nlohmann::ordered_json json_of(const block::PhysicalDiskInfo& disk);
[[nodiscard]] nlohmann::ordered_json json_of(const block::DiskDiscoveryReport& report);
[[nodiscard]] nlohmann::ordered_json json_of(const ExportReport& report);

}  // namespace vandrel::core
