#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/core/base/error.h"
#include "vandrel/core/crypto/crypto.h"
#include "vandrel/core/format/apfs_superblock.h"
#include "vandrel/core/format/inode_record.h"
#include "vandrel/core/format/omap.h"
#include "vandrel/core/volume/entries.h"
#include "vandrel/core/volume/file_data.h"
#include "vandrel/core/volume/volume_tree.h"

namespace vandrel::core {

// A short-lived view of one volume at one transaction, live or at a
// snapshot: what is asked of a volume by path. It resolves paths in the
// volume's own spelling, builds the entries, details and listings the front
// end shows, and reads files by path. Beneath it, tree() reads the records of
// the file-system tree and data() the bytes of files and attribute values.
//
// A locked volume (encrypted, and no key when the view opened) refuses every
// path. Like its tree, a view may be used by several threads at once; it
// never writes.
class ApfsVolume {
 public:
  // Opens the volume object map; `key` is the volume's key when unlocked.
  [[nodiscard]] static ApfsResult<std::shared_ptr<ApfsVolume>> open(block::SharedReader reader,
                                                                    std::shared_ptr<Omap> container_omap,
                                                                    std::uint64_t block_size, std::uint64_t xid,
                                                                    ApfsSuperblock superblock,
                                                                    std::optional<VolumeCryptoKey> key);

  [[nodiscard]] bool is_locked() const { return !tree_.superblock().is_unencrypted() && !tree_.has_key(); }
  [[nodiscard]] const ApfsSuperblock& superblock() const { return tree_.superblock(); }
  [[nodiscard]] std::uint64_t xid() const { return tree_.xid(); }
  [[nodiscard]] const Omap& omap() const { return tree_.omap(); }
  [[nodiscard]] const block::SharedReader& reader() const { return tree_.reader(); }
  [[nodiscard]] std::uint64_t block_size() const { return tree_.block_size(); }

  // The snapshot a view reads, absent on a live view.
  struct SnapshotMark {
    std::string name;
    std::uint64_t xid = 0;
  };
  [[nodiscard]] const std::optional<SnapshotMark>& snapshot() const { return snapshot_; }
  // A view of the same volume at `mark.xid`: it shares the reader and both
  // object maps, copies the key, and reads the tree rooted in `superblock`
  // (this view's own superblock when none is given). This view is unchanged.
  [[nodiscard]] std::shared_ptr<ApfsVolume> snapshot_view(SnapshotMark mark,
                                                          std::optional<ApfsSuperblock> superblock) const;

  [[nodiscard]] const VolumeTree& tree() const { return tree_; }
  [[nodiscard]] const FileData& data() const { return data_; }

  // The inode of a path and the path in the volume's own spelling.
  [[nodiscard]] ApfsResult<std::pair<InodeRecord, std::string>> resolve_path(std::string_view path) const;

  // The data of the regular file at a path, as FileData reads it; anything
  // but a regular file is NotAFile.
  [[nodiscard]] ApfsResult<host::Buffer> read_file_range(std::string_view path, std::uint64_t offset,
                                                         std::uint64_t length) const;
  [[nodiscard]] ApfsResult<host::Buffer> read_file_all(std::string_view path) const;

  // Listings and details. A listing reads an entry's attributes only when its
  // kind or flags need them (symbolic links, compressed files); details always
  // count them.
  enum class EntryDetail { listing, details };
  [[nodiscard]] FileEntry build_file_entry(const InodeRecord& inode, std::string name, std::string path,
                                           EntryDetail detail) const;
  [[nodiscard]] ApfsResult<FileStat> stat(std::string_view path) const;
  [[nodiscard]] ApfsResult<std::vector<FileEntry>> list_dir(std::string_view path) const;
  // The listing of a directory already resolved to `directory` at `path`.
  [[nodiscard]] ApfsResult<std::vector<FileEntry>> list_directory(const InodeRecord& directory,
                                                                  std::string_view path) const;

 private:
  ApfsVolume(block::SharedReader reader, std::shared_ptr<Omap> container_omap, std::shared_ptr<Omap> omap,
             std::uint64_t block_size, std::uint64_t xid, ApfsSuperblock superblock, std::optional<VolumeCryptoKey> key,
             std::optional<SnapshotMark> snapshot);

  // Walks the parts of an absolute path whose empty, "." and ".." parts are
  // already resolved; a missing part is PathNotFound naming `path`.
  [[nodiscard]] ApfsResult<std::pair<InodeRecord, std::string>> resolve_components(const std::string& path) const;

  std::shared_ptr<Omap> container_omap_;
  std::optional<SnapshotMark> snapshot_;
  VolumeTree tree_;
  FileData data_;  // reads through tree_, so it comes after it
};

}  // namespace vandrel::core
