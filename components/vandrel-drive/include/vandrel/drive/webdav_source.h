#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vandrel/core/volume/container.h"
#include "vandrel/core/volume/entries.h"
#include "vandrel/host/bytes.h"
#include "vandrel/drive/inline_cache.h"

namespace vandrel::host {
class HostDir;
}

namespace vandrel::drive {

template <typename T>
using MountResult = std::expected<T, std::string>;

// What a drive serves: one volume of an opened container (optionally at a
// snapshot), or one host folder. Copies share the container and the drive's
// cache of decoded inline-compressed files; nothing else is shared.
struct WebDavSource {
  struct Apfs {
    std::shared_ptr<core::ApfsContainer> container;
    std::uint64_t volume_index = 0;
    std::optional<std::string> snapshot_name;
    std::shared_ptr<InlineContentCache> cache;  // may be null: no caching
    // The engine lists a folder whole (sorted), so each listing in progress
    // holds all of its entries; the drive's listings share this gate, which
    // lets only a few of them hold theirs at once. May be null: no gate.
    std::shared_ptr<std::counting_semaphore<>> listings;
  };
  struct HostDir {
    std::filesystem::path root;  // canonical; for messages only
    std::string label;
    // The folder, held open: every lookup is resolved beneath it.
    std::shared_ptr<const host::HostDir> anchor;
  };
  std::variant<Apfs, HostDir> kind;
};

// The three questions a request asks. Every call opens a fresh volume view
// (or makes its own host calls), so a live volume or folder is always shown
// as it is now. Errors are texts that never reach a client.
[[nodiscard]] MountResult<core::FileEntry> source_stat(const WebDavSource& source, std::string_view path);
[[nodiscard]] MountResult<std::vector<core::FileEntry>> source_list_dir(const WebDavSource& source,
                                                                        std::string_view path);
// Hands the entries of a folder to `visit` one at a time, in the order
// source_list_dir gives them, without keeping them. A visit that returns
// false ends the listing there (a success). An error may come after some
// entries were handed over.
using EntryVisitor = std::function<bool(const core::FileEntry&)>;
[[nodiscard]] MountResult<void> source_visit_dir(const WebDavSource& source, std::string_view path,
                                                 const EntryVisitor& visit);
// At most `length` bytes from `offset`; fewer at the end of the file.
[[nodiscard]] MountResult<host::Buffer> source_read_range(const WebDavSource& source, std::string_view path,
                                                          std::uint64_t offset, std::uint64_t length);

// A fresh view of the source's volume, at its snapshot when it names one.
[[nodiscard]] MountResult<std::shared_ptr<core::ApfsVolume>> open_source_view(const WebDavSource::Apfs& source);

// A source over the host folder `folder`, held open from now on.
[[nodiscard]] MountResult<WebDavSource> open_host_source(const std::filesystem::path& canonical_folder,
                                                         std::string label);

// Host folders. A path leading outside the folder (through "..", a link or
// anything else) is the error "Path escapes mounted APFS root". Symbolic
// links are followed while they stay inside, absolute ones (naming a place
// below the folder's own path) as well as relative ones. A path is read as
// typed: a backslash separates names, so an item whose own name holds one
// is neither listed nor served under it.
[[nodiscard]] MountResult<core::FileEntry> host_stat_entry(const WebDavSource::HostDir& folder, std::string_view label,
                                                           std::string_view path);
[[nodiscard]] MountResult<std::vector<core::FileEntry>> host_list_dir(const WebDavSource::HostDir& folder,
                                                                      std::string_view path);
[[nodiscard]] MountResult<void> host_visit_dir(const WebDavSource::HostDir& folder, std::string_view path,
                                               const EntryVisitor& visit);
[[nodiscard]] MountResult<host::Buffer> host_read_range(const WebDavSource::HostDir& folder, std::string_view path,
                                                        std::uint64_t offset, std::uint64_t length);

}  // namespace vandrel::drive
