/*
 * Recognises a classic MBR in the first 512-byte sector by its 0x55 0xAA ending. It then turns
 * each of the four primary slots into a partition entry, probing each for APFS. Sizes always count
 * 512-byte sectors. A protective-only or empty table gives no map.
 */
#include <fmt/format.h>

#include <algorithm>

#include "partition_map_internal.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::block::partition_internal {
namespace {

using host::Bytes;
using host::load_le;

constexpr std::uint32_t kMbrSectorSize = 512;
constexpr std::size_t kMbrFirstEntry = 446;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::uint8_t kMbrProtectiveType = 0xEE;

std::string mbr_type_label(std::uint8_t type, bool is_apfs) {
  if (is_apfs) return "Apple APFS Container";
  switch (type) {
    case 0x07:
      return "exFAT / NTFS";
    case 0x0B:
    case 0x0C:
      return "FAT32";
    case 0x83:
      return "Linux";
    case 0xAF:
      return "Apple HFS/HFS+";
    case 0xEF:
      return "EFI System";
    default:
      return "MBR Partition";
  }
}

}  // namespace

// Extended partitions are listed as they stand and not followed.
BlockResult<std::optional<PartitionMap>> read_mbr(const BlockReader& reader) {
  const std::uint64_t size = reader.size();
  if (size < kMbrSectorSize) return std::nullopt;
  const auto sector = VANDREL_TRY(reader.read_vec(0, kMbrSectorSize));
  const Bytes s(sector);
  if (s[510] != std::byte{0x55} || s[511] != std::byte{0xAA}) return std::nullopt;

  PartitionMap map{.scheme = PartitionScheme::mbr,
                   .sector_size = kMbrSectorSize,
                   .disk_guid = std::nullopt,
                   .total_size_bytes = size,
                   .partitions = {}};
  for (std::uint32_t slot = 1; slot <= 4; ++slot) {
    const Bytes raw = s.subspan(kMbrFirstEntry + (slot - 1) * kMbrEntrySize, kMbrEntrySize);
    const auto type = std::to_integer<std::uint8_t>(raw[4]);
    // The 32-bit fields are widened so that first + count − 1 and the byte products cannot
    // overflow: (2^32−1) × 512 is below 2^41.
    const std::uint64_t first = load_le<std::uint32_t>(raw, 0x08);
    const std::uint64_t count = load_le<std::uint32_t>(raw, 0x0C);
    // Empty and protective slots, the latter covering a GPT disk, are skipped. Numbering still
    // follows the slot, so a map can hold slots 1 and 3 alone.
    if (type == 0x00 || type == kMbrProtectiveType || count == 0) continue;
    PartitionEntry entry;
    entry.index = slot;
    entry.name = fmt::format("MBR Partition {}", slot);
    // A pseudo GUID carrying the type byte, such as MBR-0x83 for type 0x83.
    entry.type_guid = fmt::format("MBR-0x{:02X}", type);
    entry.start_lba = first;
    entry.end_lba = first + count - 1;
    entry.offset_bytes = first * kMbrSectorSize;
    // Clipped to the source, which gives 0 when the start lies past its end.
    entry.size_bytes = std::min(host::saturating_sub(size, entry.offset_bytes), count * kMbrSectorSize);
    // The probe runs whatever the type byte says, and a positive result sets the APFS label.
    entry.is_apfs = probe_apfs(reader, entry.offset_bytes);
    entry.type_label = mbr_type_label(type, entry.is_apfs);
    map.partitions.push_back(std::move(entry));
  }
  // Without a usable slot there is no map, so a disk whose MBR only protects a GPT yields nothing
  // here.
  if (map.partitions.empty()) return std::nullopt;
  return map;
}

}  // namespace vandrel::block::partition_internal
