/*
 * Decodes an APFS volume superblock from one raw block. It first checks the minimum size and the
 * APSB magic at offset 0x20, then the object header, then reads each field from its fixed
 * little-endian offset. Names are read as C strings no longer than their fixed field. A volume
 * with no name is given one built from its index. role_label turns a role number into a display
 * word.
 */
#include "vandrel/core/format/apfs_superblock.h"

#include <algorithm>

#include "vandrel/core/base/text.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

using host::load_le;

constexpr std::size_t kFormattedBy = 0x110;
constexpr std::size_t kFormattedByLength = 32;
constexpr std::size_t kVolumeName = 0x2c0;
constexpr std::size_t kVolumeNameLength = 256;

}  // namespace

ApfsResult<ApfsSuperblock> ApfsSuperblock::parse(host::Bytes bytes) {
  // Every fixed offset read below depends on this size check, up to the eight-byte tree id at
  // 0x408.
  if (bytes.size() < kMinSize) return corrupt("apfs_superblock_t too small");
  // The magic is checked before any field is decoded, so a block of another kind fails early with
  // a clear message.
  if (host::as_chars(bytes.subspan(0x20, 4)) != "APSB") return corrupt("Missing APSB magic");
  ApfsSuperblock sb;
  // If the common object header does not decode, that error is returned as it stands and no field
  // is read.
  sb.header = VANDREL_TRY(decode_object_header(bytes));
  sb.fs_index = load_le<std::uint32_t>(bytes, 0x24);
  sb.features = load_le<std::uint64_t>(bytes, 0x28);
  sb.readonly_compatible_features = load_le<std::uint64_t>(bytes, 0x30);
  sb.incompatible_features = load_le<std::uint64_t>(bytes, 0x38);
  sb.unmount_time = load_le<std::uint64_t>(bytes, 0x40);
  sb.reserve_block_count = load_le<std::uint64_t>(bytes, 0x48);
  sb.quota_block_count = load_le<std::uint64_t>(bytes, 0x50);
  sb.alloc_count = load_le<std::uint64_t>(bytes, 0x58);
  sb.omap_oid = load_le<std::uint64_t>(bytes, 0x80);
  sb.root_tree_oid = load_le<std::uint64_t>(bytes, 0x88);
  sb.extentref_tree_oid = load_le<std::uint64_t>(bytes, 0x90);
  sb.snap_meta_tree_oid = load_le<std::uint64_t>(bytes, 0x98);
  sb.next_obj_id = load_le<std::uint64_t>(bytes, 0xb0);
  sb.num_files = load_le<std::uint64_t>(bytes, 0xb8);
  sb.num_directories = load_le<std::uint64_t>(bytes, 0xc0);
  sb.num_symlinks = load_le<std::uint64_t>(bytes, 0xc8);
  sb.num_other_fsobjects = load_le<std::uint64_t>(bytes, 0xd0);
  sb.num_snapshots = load_le<std::uint64_t>(bytes, 0xd8);
  // The UUID is copied as raw bytes, as many as sb.uuid holds. Snapshot lookup compares it to tell
  // the volume from any other.
  std::copy_n(bytes.begin() + 0xf0, sb.uuid.size(), sb.uuid.begin());
  sb.last_mod_time = load_le<std::uint64_t>(bytes, 0x100);
  sb.fs_flags = load_le<std::uint64_t>(bytes, 0x108);
  // The text stops at the first NUL or after the field's length, whichever comes first: at most 32
  // bytes for the formatter and 256 for the name.
  sb.formatted_by = read_c_string(bytes.subspan(kFormattedBy), kFormattedByLength);
  sb.name = read_c_string(bytes.subspan(kVolumeName), kVolumeNameLength);
  // For example, fs_index 3 with an empty name field gives "Volume 3".
  if (sb.name.empty()) sb.name = fmt::format("Volume {}", sb.fs_index);
  sb.role = load_le<std::uint16_t>(bytes, 0x3c4);
  sb.fext_tree_oid = load_le<std::uint64_t>(bytes, 0x408);
  return sb;
}

// Only exact matches get a label. Any other value, including a sum of listed values such as 3,
// falls to "Custom".
std::string_view role_label(std::uint16_t role) {
  switch (role) {
    case 0:
      return "None";
    case 1:
      return "System";
    case 2:
      return "User";
    case 4:
      return "Recovery";
    case 8:
      return "VM";
    case 16:
      return "Preboot";
    case 32:
      return "Installer";
    case 64:
      return "Data";
    case 128:
      return "Baseband";
    case 192:
      return "Update";
    case 256:
      return "XART";
    case 320:
      return "Hardware";
    case 384:
      return "Backup";
    case 576:
      return "Enterprise";
    case 704:
      return "Prelogin";
    default:
      return "Custom";
  }
}

}  // namespace vandrel::core
