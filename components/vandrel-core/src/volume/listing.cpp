#include <algorithm>

#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/core/base/text.h"
#include "vandrel/core/base/time_text.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

constexpr std::string_view kSymlinkXattr = "com.apple.fs.symlink";
constexpr std::string_view kDecmpfsXattr = "com.apple.decmpfs";
constexpr std::uint32_t kDecmpfsMagic = 0x636d7066;
constexpr std::size_t kDecmpfsHeaderSize = 16;

std::string_view chars_of(const host::Buffer& bytes) { return host::as_chars(bytes); }

// An entry whose directory record names it but whose inode cannot be read:
// listed from the record, so a damaged leaf never hides it, with everything
// the inode would have told left empty. Its details and reads give the error.
FileEntry unreadable_entry(const DirRecord& record, std::string path) {
  return FileEntry{.inode = record.file_id,
                   .private_id = 0,
                   .name = record.name,
                   .path = std::move(path),
                   .kind = record.kind,
                   .size_bytes = 0,
                   .alloced_bytes = 0,
                   .mode = 0,
                   .permissions = format_posix_mode(0, record.kind),
                   .uid = 0,
                   .gid = 0,
                   .created_iso = std::nullopt,
                   .modified_iso = std::nullopt,
                   .accessed_iso = std::nullopt,
                   .is_compressed = false,
                   .compression_label = std::nullopt,
                   .symlink_target = std::nullopt,
                   .xattr_count = 0};
}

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
    if (kind == FileKind::symlink && xattr.name == kSymlinkXattr) {
      auto value = resolve_xattr_bytes(xattr);
      if (!value) continue;
      target = read_c_string(*value, value->size());
    } else if (xattr.name == kDecmpfsXattr) {
      auto value = resolve_xattr_bytes(xattr);
      if (!value || value->size() < kDecmpfsHeaderSize || host::load_le<std::uint32_t>(*value, 0) != kDecmpfsMagic)
        continue;
      label = std::string(compression_label(host::load_le<std::uint32_t>(*value, 4)));
      if (const auto uncompressed = host::load_le<std::uint64_t>(*value, 8); uncompressed != 0) size = uncompressed;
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
  // Details show what is stored or the error that stops them: a damaged
  // attribute or extent list is never shown as a shorter one.
  const std::vector<XattrRecord> xattrs = VANDREL_TRY(read_xattr_records(inode.inode));
  for (const XattrRecord& xattr : xattrs) {
    const host::Buffer bytes = VANDREL_TRY(resolve_xattr_bytes(xattr));
    result.xattrs.push_back(XattrInfo{.name = xattr.name,
                                      .size_bytes = bytes.size(),
                                      .is_inline = xattr.is_embedded(),
                                      .preview_utf8 = xattr_preview_utf8(chars_of(bytes)),
                                      .preview_hex = xattr_preview_hex(chars_of(bytes))});
  }
  if (result.entry.kind == FileKind::file) {
    result.extents = inode.dstream ? VANDREL_TRY(read_stream_extents(inode.private_id, *inode.dstream))
                                   : VANDREL_TRY(read_file_extents(inode.private_id));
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
  const std::vector<DirRecord> records = VANDREL_TRY(read_dir_records(directory.inode));
  // Children's inodes are read in id order, where they sit side by side in the
  // tree, rather than in the records' hashed order; the entries still keep
  // the records' order before sorting, so ties sort as they would otherwise.
  std::vector<std::size_t> by_id;
  by_id.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (!records[i].embedded_nul && is_usable_name(records[i].name)) by_id.push_back(i);
  }
  std::stable_sort(by_id.begin(), by_id.end(),
                   [&](std::size_t a, std::size_t b) { return records[a].file_id < records[b].file_id; });
  std::vector<std::optional<InodeRecord>> children(records.size());
  for (const std::size_t i : by_id) {
    auto child = read_inode(records[i].file_id);
    if (child) children[i] = *std::move(child);
  }
  std::vector<FileEntry> entries;
  entries.reserve(by_id.size());
  for (const std::size_t i : by_id) {
    std::string child_path = join_apfs_path(path, records[i].name);
    // Symbolic links and compressed files take their target or size from
    // their attributes; when those cannot be read, the entry cannot be shown
    // as it is either.
    const bool needs_xattrs =
        children[i] && (file_kind_from_mode(children[i]->mode) == FileKind::symlink ||
                        (children[i]->bsd_flags & InodeRecord::kBsdCompressed) != 0);
    if (children[i] && !(needs_xattrs && !read_xattr_records(children[i]->inode))) {
      entries.push_back(build_file_entry(*children[i], records[i].name, std::move(child_path), false));
    } else {
      entries.push_back(unreadable_entry(records[i], std::move(child_path)));
    }
  }
  sort_listing(entries);
  return entries;
}

}  // namespace vandrel::core
