/*
 * Parses the container superblock from its block and formats UUIDs as text. After checking the
 * magic and block size, it reads fixed little-endian offsets into NxSuperblock and collects the
 * nonzero volume object ids from the slot array.
 */
#include "vandrel/core/format/nx_superblock.h"

#include <algorithm>

#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

using host::load_le;

constexpr std::size_t kVolumeSlots = 0xb8;

}  // namespace

// Bytes are printed in stored order as uppercase hex, with dashes before bytes 4, 6, 8 and 10,
// giving 36 characters for a 16-byte id.
std::string uuid_text(const Uuid& uuid) {
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < uuid.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02X}", std::to_integer<unsigned>(uuid[i]));
  }
  return text;
}

// paddr is not read from the block; the caller passes the address it read the block from.
ApfsResult<NxSuperblock> NxSuperblock::parse(host::Bytes bytes, std::uint64_t paddr) {
  if (bytes.size() < kMinSize) return corrupt("nx_superblock_t too small");
  if (host::as_chars(bytes.subspan(0x20, 4)) != "NXSB") return corrupt("Missing NXSB magic");
  const auto block_size = load_le<std::uint32_t>(bytes, 0x24);
  // The block size is checked before any other field is read, so a damaged size goes no further.
  if (!is_valid_block_size(block_size)) return corrupt("Invalid APFS block size: {}", block_size);
  NxSuperblock sb;
  sb.paddr = paddr;
  // A header that cannot be decoded fails the parse; the checksum is not checked here.
  sb.header = VANDREL_TRY(decode_object_header(bytes));
  sb.block_size = block_size;
  sb.block_count = load_le<std::uint64_t>(bytes, 0x28);
  sb.features = load_le<std::uint64_t>(bytes, 0x30);
  sb.readonly_compatible_features = load_le<std::uint64_t>(bytes, 0x38);
  sb.incompatible_features = load_le<std::uint64_t>(bytes, 0x40);
  std::copy_n(bytes.begin() + 0x48, sb.uuid.size(), sb.uuid.begin());
  sb.next_oid = load_le<std::uint64_t>(bytes, 0x58);
  sb.next_xid = load_le<std::uint64_t>(bytes, 0x60);
  sb.xp_desc_blocks = load_le<std::uint32_t>(bytes, 0x68);
  sb.xp_data_blocks = load_le<std::uint32_t>(bytes, 0x6c);
  sb.xp_desc_base = load_le<std::uint64_t>(bytes, 0x70);
  sb.xp_data_base = load_le<std::uint64_t>(bytes, 0x78);
  sb.xp_desc_next = load_le<std::uint32_t>(bytes, 0x80);
  sb.xp_data_next = load_le<std::uint32_t>(bytes, 0x84);
  sb.xp_desc_index = load_le<std::uint32_t>(bytes, 0x88);
  sb.xp_desc_len = load_le<std::uint32_t>(bytes, 0x8c);
  sb.xp_data_index = load_le<std::uint32_t>(bytes, 0x90);
  sb.xp_data_len = load_le<std::uint32_t>(bytes, 0x94);
  sb.spaceman_oid = load_le<std::uint64_t>(bytes, 0x98);
  sb.omap_oid = load_le<std::uint64_t>(bytes, 0xa0);
  sb.reaper_oid = load_le<std::uint64_t>(bytes, 0xa8);
  sb.max_file_systems = load_le<std::uint32_t>(bytes, 0xb4);
  // The slot count comes from the block, so it is capped at kMaxVolumeSlots to keep reads inside
  // the slot array. Zero entries are skipped, leaving volume_oids with only used slots in slot
  // order.
  const std::uint32_t slots = std::min(sb.max_file_systems, kMaxVolumeSlots);
  for (std::uint32_t slot = 0; slot < slots; ++slot) {
    const auto oid = load_le<std::uint64_t>(bytes, kVolumeSlots + 8 * std::size_t{slot});
    if (oid != 0) sb.volume_oids.push_back(oid);
  }
  sb.keylocker_start = load_le<std::uint64_t>(bytes, 0x510);
  sb.keylocker_count = load_le<std::uint64_t>(bytes, 0x518);
  return sb;
}

}  // namespace vandrel::core
