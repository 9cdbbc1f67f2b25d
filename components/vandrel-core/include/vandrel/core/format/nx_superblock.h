#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "vandrel/core/base/error.h"
#include "vandrel/core/format/object_header.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

using Uuid = std::array<std::byte, 16>;

// "8-4-4-4-12" upper-case hexadecimal of the bytes in stored order.
[[nodiscard]] std::string uuid_text(const Uuid& uuid);

inline constexpr std::uint32_t kMinBlockSize = 4096;
inline constexpr std::uint32_t kMaxBlockSize = 65536;

// Whether a recorded block size is one a container may have: a power of two
// from 4096 to 65536.
[[nodiscard]] constexpr bool is_valid_block_size(std::uint64_t size) {
  return size >= kMinBlockSize && size <= kMaxBlockSize && (size & (size - 1)) == 0;
}

// A container superblock copy (nx_superblock_t).
struct NxSuperblock {
  static constexpr std::size_t kMinSize = 1320;
  static constexpr std::uint32_t kMaxVolumeSlots = 100;
  static constexpr std::uint32_t kDescriptorNotContiguous = 0x80000000;

  std::uint64_t paddr = 0;  // the block the copy was read from
  ObjectHeader header;
  std::uint32_t block_size = 0;
  std::uint64_t block_count = 0;
  std::uint64_t features = 0;
  std::uint64_t readonly_compatible_features = 0;
  std::uint64_t incompatible_features = 0;
  Uuid uuid{};
  std::uint64_t next_oid = 0;
  std::uint64_t next_xid = 0;
  std::uint32_t xp_desc_blocks = 0;
  std::uint32_t xp_data_blocks = 0;
  std::uint64_t xp_desc_base = 0;
  std::uint64_t xp_data_base = 0;
  std::uint32_t xp_desc_next = 0;
  std::uint32_t xp_data_next = 0;
  std::uint32_t xp_desc_index = 0;
  std::uint32_t xp_desc_len = 0;
  std::uint32_t xp_data_index = 0;
  std::uint32_t xp_data_len = 0;
  std::uint64_t spaceman_oid = 0;
  std::uint64_t omap_oid = 0;
  std::uint64_t reaper_oid = 0;
  std::uint32_t max_file_systems = 0;
  std::vector<std::uint64_t> volume_oids;  // the non-zero slots, in slot order
  std::uint64_t keylocker_start = 0;
  std::uint64_t keylocker_count = 0;

  [[nodiscard]] std::uint64_t xid() const { return header.xid; }

  // Checks the size, the "NXSB" magic and the block size; no checksum and no
  // object type.
  [[nodiscard]] static ApfsResult<NxSuperblock> parse(host::Bytes bytes, std::uint64_t paddr);
};

}  // namespace vandrel::core
