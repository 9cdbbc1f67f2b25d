#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>

#include "vandrel/block/partition_map.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::block {
namespace {

using host::Bytes;
using host::load_le;
using host::saturating_add;
using host::saturating_mul;
using host::saturating_sub;

constexpr std::uint64_t kGptHeaderBytes = 92;
constexpr std::uint32_t kGptBlockSizes[] = {512, 4096};
constexpr std::uint32_t kMaxGptEntries = 512;
constexpr std::uint32_t kMinGptEntrySize = 128;
constexpr std::uint32_t kMaxGptEntrySize = 1024;
constexpr std::size_t kGptNameOffset = 0x38;
constexpr std::size_t kGptNameUnits = 36;
constexpr std::uint64_t kApfsMagicOffset = 32;
constexpr std::array<char, 4> kApfsMagic = {'N', 'X', 'S', 'B'};
constexpr std::uint32_t kBareContainerBlock = 4096;
constexpr std::uint32_t kMbrSectorSize = 512;
constexpr std::size_t kMbrFirstEntry = 446;
constexpr std::size_t kMbrEntrySize = 16;
constexpr std::uint8_t kMbrProtectiveType = 0xEE;

// Upper-case UEFI text form: three little-endian groups, then bytes as stored.
std::string guid_text(Bytes guid) {
  return fmt::format("{:08X}-{:04X}-{:04X}-{:02X}{:02X}-{:02X}{:02X}{:02X}{:02X}{:02X}{:02X}",
                     load_le<std::uint32_t>(guid, 0), load_le<std::uint16_t>(guid, 4), load_le<std::uint16_t>(guid, 6),
                     std::to_integer<unsigned>(guid[8]), std::to_integer<unsigned>(guid[9]),
                     std::to_integer<unsigned>(guid[10]), std::to_integer<unsigned>(guid[11]),
                     std::to_integer<unsigned>(guid[12]), std::to_integer<unsigned>(guid[13]),
                     std::to_integer<unsigned>(guid[14]), std::to_integer<unsigned>(guid[15]));
}

bool is_apfs_magic(Bytes bytes) {
  return bytes.size() >= kApfsMagic.size() && std::memcmp(bytes.data(), kApfsMagic.data(), kApfsMagic.size()) == 0;
}

// Whether a container superblock's magic sits at `offset`. A source too short
// to hold it is not read, and a failed read only means "not APFS": the probe
// decides a label, it must not make detection fail.
bool probe_apfs(const BlockReader& reader, std::uint64_t offset) {
  if (reader.size() < saturating_add(offset, kApfsMagicOffset + 8)) return false;
  const auto magic = reader.read_vec(offset + kApfsMagicOffset, kApfsMagic.size());
  return magic && is_apfs_magic(*magic);
}

// The Unicode White_Space property (a closed list).
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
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
  std::vector<char32_t> points;
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t unit = units[i];
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      points.push_back(0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{units[i + 1]} - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      points.push_back(0xFFFD);
    } else {
      points.push_back(unit);
    }
  }
  auto first = std::find_if_not(points.begin(), points.end(), is_white_space);
  auto last = std::find_if_not(points.rbegin(), std::make_reverse_iterator(first), is_white_space).base();
  std::string out;
  for (auto it = first; it != last; ++it) append_utf8(out, *it);
  return out;
}

std::string gpt_type_label(std::string_view type_guid, bool is_apfs) {
  if (is_apfs) return "Apple APFS Container";
  if (type_guid == "C12A7328-F81F-11D2-BA4B-00A0C93EC93B") return "EFI System Partition";
  if (type_guid == "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7") return "Microsoft Basic Data (exFAT / NTFS / FAT32)";
  if (type_guid == "48465300-0000-11AA-AA11-00306543ECAC") return "Apple HFS+";
  if (type_guid == "0FC63DAF-8483-4772-8E79-3D69D8477DE4") return "Linux Filesystem";
  if (type_guid == "53746F72-6167-11AA-AA11-00306543ECAC") return "Apple CoreStorage";
  return "Other Partition";
}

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

bool all_zero(Bytes bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::byte b) { return b == std::byte{0}; });
}

// One used table slot, or nothing for an empty or inverted one.
std::optional<PartitionEntry> decode_gpt_slot(const BlockReader& reader, Bytes slot, std::uint32_t slot_number,
                                              std::uint32_t block_size) {
  const Bytes type = slot.subspan(0x00, 16);
  const std::uint64_t first = load_le<std::uint64_t>(slot, 0x20);
  const std::uint64_t last = load_le<std::uint64_t>(slot, 0x28);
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
  entry.offset_bytes = saturating_mul<std::uint64_t>(first, block_size);
  const std::uint64_t blocks = saturating_add<std::uint64_t>(last - first, 1);
  entry.size_bytes =
      std::min(saturating_sub(size, entry.offset_bytes), saturating_mul<std::uint64_t>(blocks, block_size));
  entry.is_apfs = entry.type_guid == kApfsContainerTypeGuid || probe_apfs(reader, entry.offset_bytes);
  entry.type_label = gpt_type_label(entry.type_guid, entry.is_apfs);
  return entry;
}

// The map of a GPT found with `block_size`-byte blocks, nothing when there is
// no usable header or its table lies outside the source.
BlockResult<std::optional<PartitionMap>> read_gpt(const BlockReader& reader, std::uint32_t block_size) {
  const std::uint64_t size = reader.size();
  if (size < block_size + kGptHeaderBytes) return std::nullopt;
  const auto header = VANDREL_TRY(reader.read_vec(block_size, kGptHeaderBytes));
  const Bytes h(header);
  if (std::memcmp(h.data(), "EFI PART", 8) != 0) return std::nullopt;
  const auto header_size = load_le<std::uint32_t>(h, 0x0C);
  const auto entry_count = load_le<std::uint32_t>(h, 0x50);
  const auto entry_size = load_le<std::uint32_t>(h, 0x54);
  if (header_size < kGptHeaderBytes || header_size > block_size || entry_count == 0 || entry_size < kMinGptEntrySize ||
      entry_size > kMaxGptEntrySize)
    return std::nullopt;

  const std::uint32_t count = std::min(entry_count, kMaxGptEntries);
  const std::uint64_t table_start = saturating_mul<std::uint64_t>(load_le<std::uint64_t>(h, 0x48), block_size);
  const std::uint64_t table_length = std::uint64_t{count} * entry_size;  // at most 512 KiB
  if (size < saturating_add(table_start, table_length)) return std::nullopt;
  const auto table = VANDREL_TRY(reader.read_vec(table_start, table_length));

  PartitionMap map{.scheme = PartitionScheme::gpt,
                   .sector_size = block_size,
                   .disk_guid = guid_text(h.subspan(0x38, 16)),
                   .total_size_bytes = size,
                   .partitions = {}};
  for (std::uint32_t j = 0; j < count; ++j) {
    const Bytes slot = Bytes(table).subspan(std::size_t{j} * entry_size, entry_size);
    if (auto entry = decode_gpt_slot(reader, slot, j + 1, block_size)) map.partitions.push_back(std::move(*entry));
  }
  return map;
}

// The bare container's end LBA counts whole 4096-byte blocks (one past the
// last), unlike the inclusive end of table entries; callers rely on that.
std::optional<PartitionMap> read_bare_container(const BlockReader& reader) {
  const std::uint64_t size = reader.size();
  if (size <= kApfsMagicOffset + 7) return std::nullopt;
  const auto magic = reader.read_vec(kApfsMagicOffset, kApfsMagic.size());
  if (!magic || !is_apfs_magic(*magic)) return std::nullopt;
  PartitionEntry entry{.index = 0,
                       .name = "APFS Container",
                       .type_guid = std::string(kApfsContainerTypeGuid),
                       .type_label = "Apple APFS",
                       .unique_guid = "",
                       .start_lba = 0,
                       .end_lba = size >> 12,
                       .offset_bytes = 0,
                       .size_bytes = size,
                       .is_apfs = true};
  return PartitionMap{.scheme = PartitionScheme::raw_apfs,
                      .sector_size = kBareContainerBlock,
                      .disk_guid = std::nullopt,
                      .total_size_bytes = size,
                      .partitions = {std::move(entry)}};
}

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
    const std::uint64_t first = load_le<std::uint32_t>(raw, 0x08);
    const std::uint64_t count = load_le<std::uint32_t>(raw, 0x0C);
    if (type == 0x00 || type == kMbrProtectiveType || count == 0) continue;
    PartitionEntry entry;
    entry.index = slot;
    entry.name = fmt::format("MBR Partition {}", slot);
    entry.type_guid = fmt::format("MBR-0x{:02X}", type);
    entry.start_lba = first;
    entry.end_lba = first + count - 1;
    entry.offset_bytes = first * kMbrSectorSize;
    entry.size_bytes = std::min(saturating_sub(size, entry.offset_bytes), count * kMbrSectorSize);
    entry.is_apfs = probe_apfs(reader, entry.offset_bytes);
    entry.type_label = mbr_type_label(type, entry.is_apfs);
    map.partitions.push_back(std::move(entry));
  }
  if (map.partitions.empty()) return std::nullopt;
  return map;
}

}  // namespace

std::string_view scheme_text(PartitionScheme scheme) {
  switch (scheme) {
    case PartitionScheme::gpt:
      return "gpt";
    case PartitionScheme::mbr:
      return "mbr";
    case PartitionScheme::raw_apfs:
      return "raw-apfs";
    case PartitionScheme::unknown:
      return "unknown";
  }
  return "unknown";
}

BlockResult<PartitionMap> detect_partitions(const SharedReader& reader) {
  for (const std::uint32_t block_size : kGptBlockSizes) {
    auto gpt = VANDREL_TRY(read_gpt(*reader, block_size));
    if (gpt) return std::move(*gpt);
  }
  if (auto bare = read_bare_container(*reader)) return std::move(*bare);
  auto mbr = VANDREL_TRY(read_mbr(*reader));
  if (mbr) return std::move(*mbr);
  return PartitionMap{.scheme = PartitionScheme::unknown,
                      .sector_size = reader->sector_size(),
                      .disk_guid = std::nullopt,
                      .total_size_bytes = reader->size(),
                      .partitions = {}};
}

}  // namespace vandrel::block
