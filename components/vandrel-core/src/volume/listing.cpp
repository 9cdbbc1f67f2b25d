#include <algorithm>

#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/core/base/text.h"
#include "vandrel/core/base/time_text.h"
#include "vandrel/core/codec/decmpfs.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/try.h"
#include "volume_internal.h"

namespace vandrel::core {
namespace {

// Entries reserved ahead from a folder's recorded child count at most: the
// count comes from disk, and a wrong one only costs growth later.
constexpr std::size_t kListingReserveLimit = std::size_t{1} << 18;
// Entries reserved ahead for a folder whose child count is not known.
constexpr std::size_t kListingReserveWithoutCount = 128;

// A symbolic link's target is a path; nothing longer is ever read of it.
constexpr std::uint64_t kMaxSymlinkTargetBytes = 4096;

std::string_view chars_of(const host::Buffer& bytes) { return host::as_chars(bytes); }

// An entry whose directory record names it but whose inode cannot be read:
// listed from the record, so a damaged leaf never hides it, with everything
// the inode would have told left empty. Its details and reads give the error.
// The entry's id, name and path are the record's already.
void fill_unreadable_entry(FileEntry& entry, FileKind kind) {
  entry.private_id = 0;
  entry.kind = kind;
  entry.size_bytes = 0;
  entry.alloced_bytes = 0;
  entry.mode = 0;
  entry.permissions = format_posix_mode(0, kind);
  entry.uid = 0;
  entry.gid = 0;
  entry.created_iso = {};
  entry.modified_iso = {};
  entry.accessed_iso = {};
  entry.is_compressed = false;
  entry.compression_label = std::nullopt;
  entry.symlink_target = std::nullopt;
  entry.xattr_count = 0;
}

// Everything of an entry that its inode tells, filled in place; its name and
// path are left as they are.
void fill_file_entry(const VolumeTree& tree, const FileData& data, FileEntry& entry, const InodeRecord& inode,
                     ApfsVolume::EntryDetail detail) {
  const FileKind kind = file_kind_from_mode(inode.mode);
  const bool compressed_bit = (inode.bsd_flags & InodeRecord::kBsdCompressed) != 0;
  std::vector<XattrRecord> xattrs;
  if (kind == FileKind::symlink || detail == ApfsVolume::EntryDetail::details || compressed_bit) {
    auto read = tree.read_xattr_records(inode.inode);
    if (read) xattrs = *std::move(read);
  }
  std::uint64_t size = FileData::base_file_size(inode);
  std::optional<std::string> label;
  std::optional<std::string> target;
  for (const XattrRecord& xattr : xattrs) {
    // Only the bytes needed are read: a stream's recorded size comes from
    // disk and must not make every listed entry read (or zero-fill) it.
    if (kind == FileKind::symlink && xattr.name == kSymlinkXattrName) {
      auto value = data.read_xattr_head(xattr, kMaxSymlinkTargetBytes);
      if (!value) continue;
      target = read_c_string(*value, value->size());
    } else if (xattr.name == kDecmpfsXattrName) {
      auto value = data.read_xattr_head(xattr, kDecmpfsHeaderSize);
      if (!value) continue;
      const auto header = find_decmpfs_header(*value);
      if (!header) continue;
      label = std::string(compression_label(header->compression_type));
      if (header->uncompressed_size != 0) size = header->uncompressed_size;
    }
  }
  entry.inode = inode.inode;
  entry.private_id = inode.private_id;
  entry.kind = kind;
  entry.size_bytes = kind == FileKind::directory ? 0 : size;
  entry.alloced_bytes = inode.dstream ? inode.dstream->alloced_size : 0;
  entry.mode = inode.mode;
  entry.permissions = format_posix_mode(inode.mode, kind);
  entry.uid = inode.uid;
  entry.gid = inode.gid;
  entry.created_iso = IsoTime::from_ns(inode.created);
  entry.modified_iso = IsoTime::from_ns(inode.modified);
  entry.accessed_iso = IsoTime::from_ns(inode.accessed);
  entry.is_compressed = compressed_bit || label.has_value();
  entry.compression_label = std::move(label);
  entry.symlink_target = kind == FileKind::symlink ? std::move(target) : std::nullopt;
  entry.xattr_count = xattrs.size();
}

}  // namespace

FileEntry ApfsVolume::build_file_entry(const InodeRecord& inode, std::string name, std::string path,
                                       EntryDetail detail) const {
  FileEntry entry;
  entry.name = std::move(name);
  entry.path = std::move(path);
  fill_file_entry(tree_, data_, entry, inode, detail);
  return entry;
}

ApfsResult<FileStat> ApfsVolume::stat(std::string_view path) const {
  auto [inode, resolved] = VANDREL_TRY(resolve_path(path));
  std::string name = resolved == "/" ? superblock().name : std::string(host::last_path_part(resolved));
  FileStat result{.entry = build_file_entry(inode, std::move(name), resolved, EntryDetail::details),
                  .nlink_or_children = inode.nlink_or_children,
                  .bsd_flags = inode.bsd_flags,
                  .internal_flags = inode.internal_flags,
                  .xattrs = {},
                  .extents = {}};
  // Details show what is stored or the error that stops them: a damaged
  // attribute or extent list is never shown as a shorter one.
  const std::vector<XattrRecord> xattrs = VANDREL_TRY(tree_.read_xattr_records(inode.inode));
  for (const XattrRecord& xattr : xattrs) {
    const host::Buffer bytes = VANDREL_TRY(data_.read_xattr_head(xattr, kXattrPreviewBytes));
    result.xattrs.push_back(XattrInfo{.name = xattr.name,
                                      .size_bytes = xattr.value_size(),
                                      .is_inline = xattr.is_embedded(),
                                      .preview_utf8 = xattr_preview_utf8(chars_of(bytes)),
                                      .preview_hex = xattr_preview_hex(chars_of(bytes))});
  }
  if (result.entry.kind == FileKind::file) {
    result.extents = inode.dstream ? VANDREL_TRY(data_.read_stream_extents(inode.private_id, *inode.dstream))
                                   : VANDREL_TRY(tree_.read_file_extents(inode.private_id));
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
  // Each entry is made in its place from its record as the walk finds it,
  // then completed from its inode: no record is kept beside the entries. The
  // folder's child count sizes them; on a damaged volume it is only a hint.
  // A folder known by its id and mode alone (a walk's) has no count: room for
  // a small folder spares the first steps of growth, each of which moves
  // every entry made so far.
  const auto count = static_cast<std::size_t>(std::max(directory.nlink_or_children, 0));
  std::vector<FileEntry> entries;
  entries.reserve(count > 0 ? std::min(count, kListingReserveLimit) : kListingReserveWithoutCount);
  VANDREL_TRY_VOID(tree_.visit_dir_records(directory.inode, [&](DirRecord record) {
    if (record.embedded_nul || !is_usable_name(record.name)) return;
    FileEntry& entry = entries.emplace_back();
    entry.inode = record.file_id;
    entry.kind = record.kind;
    entry.path = join_apfs_path(path, record.name);
    entry.name = std::move(record.name);
  }));
  const std::vector<std::size_t> order = inode_read_order(entries, [](const FileEntry& entry) { return entry.inode; });
  std::vector<std::uint64_t> ids(order.size());
  for (std::size_t k = 0; k < order.size(); ++k) ids[k] = entries[order[k]].inode;
  tree_.read_inodes(ids, [&](std::size_t k, ApfsResult<InodeRecord> inode) {
    FileEntry& entry = entries[order[k]];
    // Symbolic links and compressed files take their target or size from
    // their attributes; when those cannot be read, the entry cannot be shown
    // as it is either.
    const bool needs_xattrs = inode && (file_kind_from_mode(inode->mode) == FileKind::symlink ||
                                        (inode->bsd_flags & InodeRecord::kBsdCompressed) != 0);
    if (inode && !(needs_xattrs && !tree_.read_xattr_records(inode->inode))) {
      fill_file_entry(tree_, data_, entry, *inode, EntryDetail::listing);
    } else {
      fill_unreadable_entry(entry, entry.kind);
    }
  });
  sort_listing(entries);
  return entries;
}

}  // namespace vandrel::core
