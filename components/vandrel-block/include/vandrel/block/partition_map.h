#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/block/block_reader.h"

namespace vandrel::block {

enum class PartitionScheme { gpt, mbr, raw_apfs, unknown };

// "gpt", "mbr", "raw-apfs" or "unknown".
[[nodiscard]] std::string_view scheme_text(PartitionScheme scheme);

// The type GUID text of an APFS container partition.
inline constexpr std::string_view kApfsContainerTypeGuid = "7C3457EF-0000-11AA-AA11-00306543ECAC";

// One partition. GPT and MBR entries count `end_lba` inclusively; a bare
// container's `end_lba` is the number of whole 4096-byte blocks of the source.
struct PartitionEntry {
  std::uint32_t index = 0;  // table slot from 1; 0 for a bare container
  std::string name;
  std::string type_guid;
  std::string type_label;
  std::string unique_guid;
  std::uint64_t start_lba = 0;
  std::uint64_t end_lba = 0;
  std::uint64_t offset_bytes = 0;
  std::uint64_t size_bytes = 0;
  bool is_apfs = false;

  friend bool operator==(const PartitionEntry&, const PartitionEntry&) = default;
};

struct PartitionMap {
  PartitionScheme scheme = PartitionScheme::unknown;
  std::uint32_t sector_size = 0;
  std::optional<std::string> disk_guid;  // GPT only
  std::uint64_t total_size_bytes = 0;
  std::vector<PartitionEntry> partitions;

  friend bool operator==(const PartitionMap&, const PartitionMap&) = default;
};

// Finds the partition layout of a source: a GUID partition table (with 512-
// and then 4096-byte blocks), a bare APFS container, a classic MBR table, or
// nothing. Reads only the primary GPT header and table, the first sector and
// 4-byte probes; checks no CRC and never reads the backup GPT header. Malformed
// tables fall through to the next candidate; errors are a failed read of a GPT
// header, a GPT table or the MBR sector, and a GPT entry whose start sector
// has no 64-bit byte offset.
[[nodiscard]] BlockResult<PartitionMap> detect_partitions(const SharedReader& reader);

}  // namespace vandrel::block
