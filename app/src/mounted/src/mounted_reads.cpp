/*
 * Read-only queries on a mounted volume: listing a folder, opening an entry for its bytes, and
 * describing one entry. Each checks the volume index, then resolves the path with shield_path
 * inside volumes_[index] before touching the host. Host errors become text, and the shield's own
 * refusal wording is used whenever the error is one. Entries are built from the host's metadata by
 * build_host_entry, so listing and stat describe items the same way.
 */
#include <fcntl.h>

#include <fmt/format.h>

#include "host_entry.h"
#include "path_shield.h"
#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/try.h"
#include "vandrel/host/utf8.h"

namespace vandrel::app {
namespace {

// A shield refusal is passed on as worded; any other error names the resolved host path, made
// valid UTF-8 for display.
std::string cannot_read(const internal::ShieldedPath& path, const host::HostError& error) {
  if (auto refusal = internal::shield_refusal_of(error)) return *refusal;
  return fmt::format("Cannot read '{}': {}", host::to_valid_utf8(path.resolved.host_path.native()), error.message);
}

}  // namespace

std::expected<std::vector<core::FileEntry>, std::string> MountedApfsSession::list_dir(std::uint64_t index,
                                                                                      std::string_view path) const {
  // Checked before volumes_ is indexed, so an index one past the end is refused rather than read
  // out of range.
  if (index >= volumes_.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  auto shielded = VANDREL_TRY(internal::shield_path(volumes_[index], path, internal::FinalLink::kFollow));
  const auto folder = internal::open_folder(shielded);
  if (!folder) return std::unexpected(cannot_read(shielded, folder.error()));
  // The empty name lists the opened folder itself.
  const auto names = folder->list("");
  if (!names) return std::unexpected(cannot_read(shielded, names.error()));

  std::vector<core::FileEntry> entries;
  entries.reserve(names->size());
  for (const host::HostEntry& listed : *names) {
    std::string name = host::to_valid_utf8(listed.name);
    // The child path uses the display name, while the raw bytes of listed.name are still used for
    // the lookup relative to the folder's descriptor.
    std::string child_path = core::join_apfs_path(shielded.resolved.apfs_path, name);
    // An entry that vanished since the folder was read is left out.
    auto entry = internal::build_host_entry(folder->fd(), listed.name, std::move(name), std::move(child_path));
    if (entry) entries.push_back(std::move(*entry));
  }
  // The result is in core's listing order, not the order the host returned.
  core::sort_listing(entries);
  return entries;
}

std::expected<MountedReadable, std::string> MountedApfsSession::open_for_reading(std::uint64_t index,
                                                                                 std::string_view path) const {
  if (index >= volumes_.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  // The length is the entry's own; the bytes are its target's, and a link
  // whose target leaves the volume is refused here rather than read.
  auto described = VANDREL_TRY(internal::shield_path(volumes_[index], path, internal::FinalLink::kDescribe));
  // With kRefuse the stat describes a final link itself, so its size is the link's own and not its
  // target's.
  const auto own = described.root.stat(described.beneath, host::Links::kRefuse);
  if (!own) return std::unexpected(internal::shield_refusal_of(own.error()).value_or(own.error().message));
  // The path is shielded a second time, now following the final link, so a target outside the
  // volume fails here.
  auto followed = VANDREL_TRY(internal::shield_path(volumes_[index], path, internal::FinalLink::kFollow));
  // Without O_NONBLOCK a FIFO planted on the volume would hold the open (and
  // its worker) until something wrote to it.
  auto file =
      followed.root.open_file(followed.beneath, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0, followed.links);
  if (!file) return std::unexpected(internal::shield_refusal_of(file.error()).value_or(file.error().message));
  // own_size comes from the first stat while file reads the followed target, so for a link the two
  // can differ.
  return MountedReadable{.file = std::move(*file),
                         .own_size = static_cast<std::uint64_t>(own->st_size),
                         .apfs_path = std::move(described.resolved.apfs_path)};
}

std::expected<core::FileStat, std::string> MountedApfsSession::stat(std::uint64_t index, std::string_view path) const {
  if (index >= volumes_.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  auto shielded = VANDREL_TRY(internal::shield_path(volumes_[index], path, internal::FinalLink::kDescribe));
  const std::string& apfs_path = shielded.resolved.apfs_path;
  // The volume root has no last part, so it takes the volume's label as its name.
  std::string name = apfs_path == "/" ? volumes_[index].name : std::string(host::last_path_part(apfs_path));

  const auto entry_fd = internal::open_entry(shielded);
  if (!entry_fd) {
    if (auto refusal = internal::shield_refusal_of(entry_fd.error())) return std::unexpected(*refusal);
    return std::unexpected(entry_fd.error().message);
  }
  // An empty name with the entry's descriptor describes that descriptor itself.
  auto entry = internal::build_host_entry(entry_fd->get(), "", std::move(name), apfs_path);
  if (!entry) return std::unexpected(entry.error().message);
  // Values the host gives no source for are fixed: one link, no flags and no extents; only the
  // extended attributes are read.
  return core::FileStat{.entry = std::move(*entry),
                        .nlink_or_children = 1,
                        .bsd_flags = 0,
                        .internal_flags = 0,
                        .xattrs = internal::read_host_xattrs(entry_fd->get()),
                        .extents = {}};
}

}  // namespace vandrel::app
