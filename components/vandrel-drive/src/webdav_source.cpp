// The content sources of a drive: a volume of an opened container, read
// through a fresh engine view per call, and a host folder.
#include "vandrel/drive/webdav_source.h"

#include <malloc.h>

#include <algorithm>

#include "vandrel/core/codec/decmpfs.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/try.h"

namespace vandrel::drive {
namespace {

template <typename T>
MountResult<T> as_text(core::ApfsResult<T> result) {
  if (!result) return std::unexpected(result.error().message());
  return *std::move(result);
}

constexpr std::string_view kDecmpfsName = "com.apple.decmpfs";

bool is_fork_kind(std::uint32_t type) {
  return type == core::kDecmpfsZlibFork || type == core::kDecmpfsLzvnFork || type == core::kDecmpfsLzfseFork;
}

// The decoded size of a file whose compressed payload decodes only whole (the
// inline kinds), or nothing for every other file. Attributes that cannot be
// read give nothing too: this only picks the road, and the range read that
// follows reports the error.
std::optional<std::uint64_t> whole_decode_size(const core::ApfsVolume& view, const core::InodeRecord& inode) {
  if ((inode.bsd_flags & core::InodeRecord::kBsdCompressed) == 0) return std::nullopt;
  const auto header = view.data().read_compression_header(inode);
  if (!header || !*header || is_fork_kind((*header)->compression_type)) return std::nullopt;
  return (*header)->uncompressed_size;
}

MountResult<host::Buffer> read_apfs_range(const WebDavSource::Apfs& source, std::string_view path, std::uint64_t offset,
                                          std::uint64_t length) {
  const auto view = VANDREL_TRY(open_source_view(source));
  const auto [inode, resolved] = VANDREL_TRY(as_text(view->resolve_path(path)));
  if (core::file_kind_from_mode(inode.mode) != core::FileKind::file)
    return std::unexpected(core::ApfsError::not_a_file(resolved).message());
  const auto whole_size = source.cache ? whole_decode_size(*view, inode) : std::nullopt;
  if (!whole_size || *whole_size > source.cache->entry_cap() || length == 0)
    return as_text(view->data().read_inode_range(inode, offset, length));

  const InlineContentCache::Key key{source.volume_index, source.snapshot_name.value_or(""), view->xid(), inode.inode};
  auto content = source.cache->find(key);
  if (!content) {
    auto whole = VANDREL_TRY(as_text(view->data().read_inode_range(inode, 0, *whole_size)));
    content = std::make_shared<const host::Buffer>(std::move(whole));
    source.cache->insert(key, content);
  }
  if (offset >= content->size()) return host::Buffer{};
  const std::size_t from = static_cast<std::size_t>(offset);
  const std::size_t to = static_cast<std::size_t>(std::min<std::uint64_t>(content->size(), from + length));
  return host::Buffer(content->begin() + static_cast<std::ptrdiff_t>(from),
                      content->begin() + static_cast<std::ptrdiff_t>(to));
}

// A listing this wide may leave enough freed memory behind to be worth
// giving back to the system when done.
constexpr std::size_t kWideListing = 10'000;
// Freed memory the connection threads' pools may keep for the next listings.
// Handing back less than this costs more than it saves: every page given back
// is faulted in again by the next listing, which for folders of ten thousand
// entries doubled the work of a PROPFIND. Many wide listings at once free far
// more than this, and that goes back at once.
constexpr std::size_t kKeptFreeBytes = std::size_t{64} << 20;

void release_free_memory() {
#ifdef __GLIBC__
  if (::mallinfo2().fordblks > kKeptFreeBytes) (void)::malloc_trim(0);
#endif
}

// One place of a gate (when there is one), held until dropped.
class GatePlace {
 public:
  explicit GatePlace(std::counting_semaphore<>* gate) : gate_(gate) {
    if (gate_) gate_->acquire();
  }
  GatePlace(const GatePlace&) = delete;
  GatePlace& operator=(const GatePlace&) = delete;
  ~GatePlace() {
    if (gate_) gate_->release();
  }

 private:
  std::counting_semaphore<>* gate_;
};

}  // namespace

MountResult<std::shared_ptr<core::ApfsVolume>> open_source_view(const WebDavSource::Apfs& source) {
  auto view = VANDREL_TRY(as_text(source.container->open_volume(static_cast<std::size_t>(source.volume_index))));
  if (!source.snapshot_name) return view;
  return as_text(core::at_snapshot(*view, *source.snapshot_name));
}

MountResult<core::FileEntry> source_stat(const WebDavSource& source, std::string_view path) {
  if (const auto* host = std::get_if<WebDavSource::HostDir>(&source.kind))
    return host_stat_entry(*host, host->label, path);
  const auto view = VANDREL_TRY(open_source_view(std::get<WebDavSource::Apfs>(source.kind)));
  auto stat = VANDREL_TRY(as_text(view->stat(path)));
  return std::move(stat.entry);
}

MountResult<std::vector<core::FileEntry>> source_list_dir(const WebDavSource& source, std::string_view path) {
  if (const auto* host = std::get_if<WebDavSource::HostDir>(&source.kind)) return host_list_dir(*host, path);
  const auto view = VANDREL_TRY(open_source_view(std::get<WebDavSource::Apfs>(source.kind)));
  return as_text(view->list_dir(path));
}

MountResult<void> source_visit_dir(const WebDavSource& source, std::string_view path, const EntryVisitor& visit) {
  if (const auto* host = std::get_if<WebDavSource::HostDir>(&source.kind)) return host_visit_dir(*host, path, visit);
  // The engine gives a folder's entries sorted, so only whole: the gate
  // bounds how many such lists the drive holds at once.
  const GatePlace place(std::get<WebDavSource::Apfs>(source.kind).listings.get());
  std::size_t listed = 0;
  {
    const auto entries = VANDREL_TRY(source_list_dir(source, path));
    listed = entries.size();
    for (const core::FileEntry& entry : entries)
      if (!visit(entry)) break;
  }
  // Each connection thread allocates from a pool of its own, which keeps
  // what a wide listing freed; it goes back to the system at once, so the
  // drive's memory stays that of the listings in progress.
  if (listed >= kWideListing) release_free_memory();
  return {};
}

MountResult<host::Buffer> source_read_range(const WebDavSource& source, std::string_view path, std::uint64_t offset,
                                            std::uint64_t length) {
  if (const auto* host = std::get_if<WebDavSource::HostDir>(&source.kind))
    return host_read_range(*host, path, offset, length);
  return read_apfs_range(std::get<WebDavSource::Apfs>(source.kind), path, offset, length);
}

}  // namespace vandrel::drive
