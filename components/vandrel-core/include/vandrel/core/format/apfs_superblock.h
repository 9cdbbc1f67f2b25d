/*
 * Holds the fields of a volume superblock as parse reads them from its bytes, checking only the
 * size and the "APSB" magic, with flag tests over fs_flags and incompatible_features and a lookup
 * of role labels.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "vandrel/core/base/error.h"
#include "vandrel/core/format/nx_superblock.h"
#include "vandrel/core/format/object_header.h"
#include "vandrel/host/bytes.h"

namespace vandrel::core {

// A volume superblock (apfs_superblock_t).
struct ApfsSuperblock {
  // The fewest bytes parse accepts; a shorter span is an error rather than a partial superblock.
  static constexpr std::size_t kMinSize = 1044;
  // A bit of fs_flags, tested by is_unencrypted.
  static constexpr std::uint64_t kFlagUnencrypted = 0x1;
  static constexpr std::uint64_t kFlagOneKey = 0x8;
  // Unlike the two flags above, this is a bit of incompatible_features, the word is_sealed tests.
  static constexpr std::uint64_t kIncompatSealed = 0x20;

  ObjectHeader header;
  std::uint32_t fs_index = 0;
  std::uint64_t features = 0;
  std::uint64_t readonly_compatible_features = 0;
  std::uint64_t incompatible_features = 0;
  std::uint64_t unmount_time = 0;
  std::uint64_t reserve_block_count = 0;
  std::uint64_t quota_block_count = 0;
  std::uint64_t alloc_count = 0;
  std::uint64_t omap_oid = 0;
  std::uint64_t root_tree_oid = 0;
  std::uint64_t extentref_tree_oid = 0;
  std::uint64_t snap_meta_tree_oid = 0;
  std::uint64_t next_obj_id = 0;
  std::uint64_t num_files = 0;
  std::uint64_t num_directories = 0;
  std::uint64_t num_symlinks = 0;
  std::uint64_t num_other_fsobjects = 0;
  std::uint64_t num_snapshots = 0;
  Uuid uuid{};
  std::uint64_t last_mod_time = 0;
  std::uint64_t fs_flags = 0;
  std::string formatted_by;
  std::string name;  // "Volume {index}" when the stored name is empty
  std::uint16_t role = 0;
  std::uint64_t fext_tree_oid = 0;

  [[nodiscard]] bool is_unencrypted() const { return (fs_flags & kFlagUnencrypted) != 0; }
  // Tests bit 0x1 of the same word that holds the sealed bit, which has no named constant here.
  [[nodiscard]] bool is_case_insensitive() const { return (incompatible_features & 0x1) != 0; }
  [[nodiscard]] bool is_sealed() const { return (incompatible_features & kIncompatSealed) != 0; }

  // Checks the size and the "APSB" magic; no checksum.
  [[nodiscard]] static ApfsResult<ApfsSuperblock> parse(host::Bytes bytes);
};

// The label of a volume role value; "Custom" for any value not listed.
[[nodiscard]] std::string_view role_label(std::uint16_t role);

}  // namespace vandrel::core
