#include <algorithm>

#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/core/base/text.h"
#include "vandrel/core/base/time_text.h"
#include "vandrel/core/codec/decmpfs.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

// A symbolic link's target is a path; nothing longer is ever read of it.
constexpr std::uint64_t kMaxSymlinkTargetBytes = 4096;

std::string_view chars_of(const host::Buffer& bytes) { return host::as_chars(bytes); }

}  // namespace

FileEntry ApfsVolume::build_file_entry(const InodeRecord& inode, std::string name, std::string path,
                                       bool detailed) const {
  const FileKind kind = file_kind_from_mode(inode.mode);
  const bool compressed_bit = (inode.bsd_flags & InodeRecord::kBsdCompressed) != 0;
  std::vector<XattrRecord> xattrs;
  if (kind == FileKind::symlink || detailed || compressed_bit) {
    auto read = read_xattr_records(inode.inode);
    if (read) xattrs = *std::move(read);
  }
  std::uint64_t size = base_file_size(inode);
  std::optional<std::string> label;
  std::optional<std::string> target;
  for (const XattrRecord& xattr : xattrs) {
    // Only the bytes needed are read: a stream's recorded size comes from
    // disk and must not make every listed entry read (or zero-fill) it.
    if (kind == FileKind::symlink && xattr.name == kSymlinkXattrName) {
      auto value = read_xattr_head(xattr, kMaxSymlinkTargetBytes);
      if (!value) continue;
      target = read_c_string(*value, value->size());
    } else if (xattr.name == kDecmpfsXattrName) {
      auto value = read_xattr_head(xattr, kDecmpfsHeaderSize);
      if (!value) continue;
      const auto header = find_decmpfs_header(*value);
      if (!header) continue;
      label = std::string(compression_label(header->compression_type));
      if (header->uncompressed_size != 0) size = header->uncompressed_size;
    }
  }
  return FileEntry{.inode = inode.inode,
                   .private_id = inode.private_id,
                   .name = std::move(name),
                   .path = std::move(path),
                   .kind = kind,
                   .size_bytes = kind == FileKind::directory ? 0 : size,
                   .alloced_bytes = inode.dstream ? inode.dstream->alloced_size : 0,
                   .mode = inode.mode,
                   .permissions = format_posix_mode(inode.mode, kind),
                   .uid = inode.uid,
                   .gid = inode.gid,
                   .created_iso = ns_to_iso(inode.created),
                   .modified_iso = ns_to_iso(inode.modified),
                   .accessed_iso = ns_to_iso(inode.accessed),
                   .is_compressed = compressed_bit || label.has_value(),
                   .compression_label = std::move(label),
                   .symlink_target = kind == FileKind::symlink ? std::move(target) : std::nullopt,
                   .xattr_count = xattrs.size()};
}

ApfsResult<FileStat> ApfsVolume::stat(std::string_view path) const {
  auto [inode, resolved] = VANDREL_TRY(resolve_path(path));
  std::string name = resolved == "/" ? superblock_.name : resolved.substr(resolved.rfind('/') + 1);
  FileStat result{.entry = build_file_entry(inode, std::move(name), resolved, true),
                  .nlink_or_children = inode.nlink_or_children,
                  .bsd_flags = inode.bsd_flags,
                  .internal_flags = inode.internal_flags,
                  .xattrs = {},
                  .extents = {}};
  auto xattrs = read_xattr_records(inode.inode);
  if (xattrs) {
    for (const XattrRecord& xattr : *xattrs) {
      auto head = read_xattr_head(xattr, kXattrPreviewBytes);
      const host::Buffer bytes = head ? *std::move(head) : host::Buffer{};
      result.xattrs.push_back(XattrInfo{.name = xattr.name,
                                        .size_bytes = head ? xattr.value_size() : 0,
                                        .is_inline = xattr.is_embedded(),
                                        .preview_utf8 = xattr_preview_utf8(chars_of(bytes)),
                                        .preview_hex = xattr_preview_hex(chars_of(bytes))});
    }
  }
  if (result.entry.kind == FileKind::file) {
    auto extents = read_file_extents(inode.private_id);
    if (extents) result.extents = *std::move(extents);
  }
  return result;
}

ApfsResult<std::vector<FileEntry>> ApfsVolume::list_dir(std::string_view path) const {
  const auto [inode, resolved] = VANDREL_TRY(resolve_path(path));
  return list_directory(inode, resolved);
}

ApfsResult<std::vector<FileEntry>> ApfsVolume::list_directory(const InodeRecord& directory,
                                                              std::string_view path) const {
  if (file_kind_from_mode(directory.mode) != FileKind::directory)
    return std::unexpected(ApfsError::not_a_directory(std::string(path)));
  const std::vector<DirChild> children = VANDREL_TRY(read_children(directory.inode));
  std::vector<FileEntry> entries;
  entries.reserve(children.size());
  for (const DirChild& child : children) {
    if (!child.inode) continue;
    const std::string& name = child.record.name;
    entries.push_back(build_file_entry(*child.inode, name, join_apfs_path(path, name), false));
  }
  sort_listing(entries);
  return entries;
}

}  // namespace vandrel::core
