/*
 * Recognises a GUID partition table and turns its used slots into partition entries. read_gpt
 * reads the header one block in, which is LBA 1, and checks its signature and sizes. It then reads
 * the entry table in one piece and hands each slot to decode_gpt_slot, which derives byte offsets,
 * names, GUID text and the APFS flag. A source without a usable header gives no map. A failed
 * read, or a slot whose start cannot be expressed in bytes, fails the whole read.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "partition_map_internal.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"

namespace vandrel::block::partition_internal {
namespace {

using host::Bytes;
using host::load_le;
using host::saturating_add;
using host::saturating_mul;
using host::saturating_sub;

// Long enough to cover every header field read here, up to the entry size at 0x54.
constexpr std::uint64_t kGptHeaderBytes = 92;
// Caps how many slots are read, so the table is at most 512 × 1024 bytes.
constexpr std::uint32_t kMaxGptEntries = 512;
// 128 bytes is where the 36-unit name that starts at 0x38 ends, so every name load stays inside
// its slot.
constexpr std::uint32_t kMinGptEntrySize = 128;
constexpr std::uint32_t kMaxGptEntrySize = 1024;
constexpr std::size_t kGptNameOffset = 0x38;
constexpr std::size_t kGptNameUnits = 36;

// Upper-case UEFI text form: three little-endian groups, then bytes as stored.
std::string guid_text(Bytes guid) {
  // For example, stored bytes 28 73 2A C1 1F F8 D2 11 BA 4B 00 A0 C9 3E C9 3B print as
  // C12A7328-F81F-11D2-BA4B-00A0C93EC93B.
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     load_le<std::uint32_t>(guid, 0), load_le<std::uint16_t>(guid, 4), load_le<std::uint16_t>(guid, 6),
                     std::to_integer<unsigned>(guid[8]), std::to_integer<unsigned>(guid[9]),
                     std::to_integer<unsigned>(guid[10]), std::to_integer<unsigned>(guid[11]),
                     std::to_integer<unsigned>(guid[12]), std::to_integer<unsigned>(guid[13]),
                     std::to_integer<unsigned>(guid[14]), std::to_integer<unsigned>(guid[15]));
}

// UTF-16LE up to the first zero unit (at most 36 units), an unpaired surrogate
// becoming U+FFFD, trimmed of white space at both ends.
std::string decode_gpt_name(Bytes slot) {
  std::vector<char16_t> units;
  for (std::size_t i = 0; i < kGptNameUnits; ++i) {
    const auto unit = static_cast<char16_t>(load_le<std::uint16_t>(slot, kGptNameOffset + 2 * i));
    if (unit == 0) break;
    units.push_back(unit);
  }
  return std::string(host::trim_white_space(host::utf16_to_utf8(units)));
}

std::string gpt_type_label(std::string_view type_guid, bool is_apfs) {
  // A positive APFS probe outranks the type GUID, so a basic-data slot holding APFS is labelled as
  // a container.
  if (is_apfs) return "Apple APFS Container";
  if (type_guid == "C12A7328-F81F-11D2-BA4B-00A0C93EC93B") return "EFI System Partition";
  if (type_guid == "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") return "Microsoft Basic Data (exFAT / NTFS / FAT32)";
  if (type_guid == "48465300-0000-11AA-AA11-00306543ECAC") return "Apple HFS+";
  if (type_guid == "0FC63DAF-8483-4772-8E79-3D69D8477DE4") return "Linux Filesystem";
  if (type_guid == "53746F72-6167-11AA-AA11-00306543ECAC") return "Apple CoreStorage";
  return "Other Partition";
}

bool all_zero(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// One used table slot, or nothing for an empty or inverted one. A slot whose
// end lies past the source is cut at its end; one whose start cannot be a
// byte offset at all is an error.
BlockResult<std::optional<PartitionEntry>> decode_gpt_slot(const BlockReader& reader, Bytes slot,
                                                           std::uint32_t slot_number, std::uint32_t block_size) {
  const Bytes type = slot.subspan(0x00, 16);
  const std::uint64_t first = load_le<std::uint64_t>(slot, 0x20);
  const std::uint64_t last = load_le<std::uint64_t>(slot, 0x28);
  // An all-zero type marks an unused slot. Such a slot is skipped without an error, and so is an
  // inverted range.
  if (all_zero(type) || last < first) return std::nullopt;

  const std::uint64_t size = reader.size();
  PartitionEntry entry;
  entry.index = slot_number;
  entry.name = decode_gpt_name(slot);
  if (entry.name.empty()) entry.name = fmt::format("Partition {}", slot_number);
  entry.type_guid = guid_text(type);
  entry.unique_guid = guid_text(slot.subspan(0x10, 16));
  entry.start_lba = first;
  entry.end_lba = last;
  // The start must be exact because it locates data. For example, sector 2^61 with 4096-byte
  // sectors overflows and gives an error.
  const auto offset = host::checked_mul<std::uint64_t>(first, block_size);
  if (!offset)
    return std::unexpected(BlockError::invalid_format(
        fmt::format("GPT partition {} starts at sector {:#x}, past what {}-byte sectors can address", slot_number,
                    first, block_size)));
  entry.offset_bytes = *offset;
  // Saturates only for first 0 and last 2^64−1.
  const std::uint64_t blocks = saturating_add<std::uint64_t>(last - first, 1);
  // The size is clipped to the source. For example, a 1 MiB source with a partition at 512 KiB
  // claiming 2 MiB gives 512 KiB. A start past the end gives 0.
  entry.size_bytes =
      std::min(saturating_sub(size, entry.offset_bytes), saturating_mul<std::uint64_t>(blocks, block_size));
  // The APFS probe runs even when the type GUID says otherwise.
  entry.is_apfs = entry.type_guid == kApfsContainerTypeGuid || probe_apfs(reader, entry.offset_bytes);
  entry.type_label = gpt_type_label(entry.type_guid, entry.is_apfs);
  return entry;
}

}  // namespace

// Nothing when there is no usable header or its table lies outside the source.
BlockResult<std::optional<PartitionMap>> read_gpt(const BlockReader& reader, std::uint32_t block_size) {
  const std::uint64_t size = reader.size();
  // The header sits in the second block, so the source must hold one whole block plus the header.
  if (size < block_size + kGptHeaderBytes) return std::nullopt;
  const auto header = VANDREL_TRY(reader.read_vec(block_size, kGptHeaderBytes));
  const Bytes h(header);
  if (std::memcmp(h.data(), "EFI PART", 8) != 0) return std::nullopt;
  const auto header_size = load_le<std::uint32_t>(h, 0x0C);
  const auto entry_count = load_le<std::uint32_t>(h, 0x50);
  const auto entry_size = load_le<std::uint32_t>(h, 0x54);
  // The header must fit in one block. An entry must hold at least the name field, and at most 1024
  // bytes is accepted.
  if (header_size < kGptHeaderBytes || header_size > block_size || entry_count == 0 || entry_size < kMinGptEntrySize ||
      entry_size > kMaxGptEntrySize)
    return std::nullopt;

  const std::uint32_t count = std::min(entry_count, kMaxGptEntries);
  // Saturating here means a huge table LBA fails the size check below instead of wrapping round to
  // a small offset.
  const std::uint64_t table_start = saturating_mul<std::uint64_t>(load_le<std::uint64_t>(h, 0x48), block_size);
  const std::uint64_t table_length = std::uint64_t{count} * entry_size;  // at most 512 KiB
  if (size < saturating_add(table_start, table_length)) return std::nullopt;
  const auto table = VANDREL_TRY(reader.read_vec(table_start, table_length));

  PartitionMap map{.scheme = PartitionScheme::gpt,
                   .sector_size = block_size,
                   .disk_guid = guid_text(h.subspan(0x38, 16)),
                   .total_size_bytes = size,
                   .partitions = {}};
  // Slots keep their table position as the index. For example, if only slots 1 and 3 are used, the
  // entries get indexes 1 and 3.
  for (std::uint32_t j = 0; j < count; ++j) {
    const Bytes slot = Bytes(table).subspan(std::size_t{j} * entry_size, entry_size);
    auto entry = VANDREL_TRY(decode_gpt_slot(reader, slot, j + 1, block_size));
    if (entry) map.partitions.push_back(std::move(*entry));
  }
  return map;
}

}  // namespace vandrel::block::partition_internal
