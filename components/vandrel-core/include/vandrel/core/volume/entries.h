#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/core/base/time_text.h"
#include "vandrel/core/format/file_extent.h"
#include "vandrel/core/format/file_kind.h"

namespace vandrel::core {

// One directory entry as the front end sees it.
struct FileEntry {
  std::uint64_t inode = 0;
  std::uint64_t private_id = 0;
  std::string name;
  std::string path;
  FileKind kind = FileKind::other;
  std::uint64_t size_bytes = 0;
  std::uint64_t alloced_bytes = 0;
  std::uint16_t mode = 0;
  std::string permissions;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  // Held as numbers; their texts are written where the entry is shown.
  IsoTime created_iso;
  IsoTime modified_iso;
  IsoTime accessed_iso;
  bool is_compressed = false;
  std::optional<std::string> compression_label;
  std::optional<std::string> symlink_target;
  std::uint64_t xattr_count = 0;

  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct XattrInfo {
  std::string name;
  std::uint64_t size_bytes = 0;
  bool is_inline = false;
  std::optional<std::string> preview_utf8;
  std::string preview_hex;

  friend bool operator==(const XattrInfo&, const XattrInfo&) = default;
};

// The details of one path.
struct FileStat {
  FileEntry entry;
  std::int32_t nlink_or_children = 0;
  std::uint32_t bsd_flags = 0;
  std::uint64_t internal_flags = 0;
  std::vector<XattrInfo> xattrs;
  std::vector<ExtentInfo> extents;

  friend bool operator==(const FileStat&, const FileStat&) = default;
};

// The label of a compression type of a "com.apple.decmpfs" header.
[[nodiscard]] std::string_view compression_label(std::uint32_t type);

// Directories first, then by the Unicode lower case of the names compared as
// bytes; equal entries keep their order.
void sort_listing(std::vector<FileEntry>& entries);

// The preview of an attribute value: its first kXattrPreviewBytes bytes as
// text when they are valid UTF-8 without control characters other than TAB
// and LF.
inline constexpr std::size_t kXattrPreviewBytes = 96;
inline constexpr std::size_t kXattrPreviewHexBytes = 32;
[[nodiscard]] std::optional<std::string> xattr_preview_utf8(std::string_view value);
// Its first kXattrPreviewHexBytes bytes as lower-case hexadecimal.
[[nodiscard]] std::string xattr_preview_hex(std::string_view value);

}  // namespace vandrel::core
