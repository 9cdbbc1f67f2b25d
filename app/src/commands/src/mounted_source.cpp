// A mounted source: every operation is one call to its mounted-volume
// session, whose error texts pass as they are.
#include "mounted_source.h"

#include "host_window.h"
#include "raw_source.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/try.h"

namespace vandrel::app {
namespace {

// This builds the outcome of a change made directly on the volume; staged is always empty because
// MountedSource has no overlay.
WriteOutcome native(std::string affected_path, std::uint64_t count) {
  return WriteOutcome{.affected_path = std::move(affected_path), .count = count, .staged = std::nullopt};
}

}  // namespace

SourceResult<core::ContainerSummary> MountedSource::unlock(std::uint64_t /*volume_index*/,
                                                           std::string_view /*passphrase*/) const {
  // The system unlocks what it mounts; there is nothing to unlock here.
  return mounted_->summary().container;
}

SourceResult<std::vector<core::FileEntry>> MountedSource::list_dir(
    std::uint64_t volume_index, const std::string& path, const std::optional<std::string>& /*snapshot*/) const {
  // The snapshot is dropped and the live folder is listed.
  return mounted_->list_dir(volume_index, path);
}

SourceResult<core::FileStat> MountedSource::stat(std::uint64_t volume_index, const std::string& path,
                                                 const std::optional<std::string>& /*snapshot*/) const {
  return mounted_->stat(volume_index, path);
}

SourceResult<std::vector<core::FileEntry>> MountedSource::search(std::uint64_t volume_index, const std::string& start,
                                                                 const core::SearchQuery& query,
                                                                 const std::optional<std::string>& /*snapshot*/) const {
  // The start path and query pass unchanged, so the 500-entry limit set when the query was built
  // travels inside `query`.
  return mounted_->search(volume_index, start, query);
}

SourceResult<std::vector<core::SnapshotInfo>> MountedSource::list_snapshots(std::uint64_t volume_index) const {
  // The call is forwarded as it stands; what it lists is up to the mounted session.
  return mounted_->list_snapshots(volume_index);
}

SourceResult<core::SpaceAnalysisReport> MountedSource::analyze_space(
    std::uint64_t volume_index, const std::string& start, const std::optional<std::string>& /*snapshot*/) const {
  // The snapshot is ignored, so space is measured on the live volume.
  return mounted_->analyze_space(volume_index, start);
}

// It takes no volume index and has no result wrapper: the session's report is returned directly.
core::IntegrityReport MountedSource::verify_integrity() const { return mounted_->verify_integrity(); }

SourceResult<core::ExportReport> MountedSource::export_path(std::uint64_t volume_index, const std::string& path,
                                                            const std::filesystem::path& destination,
                                                            bool verify_sha256,
                                                            const std::optional<std::string>& /*snapshot*/) const {
  // verify_sha256 passes through, but the snapshot does not.
  return mounted_->export_path(volume_index, path, destination, verify_sha256);
}

SourceResult<PreviewWindow> MountedSource::read_window(std::uint64_t volume_index, const std::string& path,
                                                       const std::optional<std::string>& /*snapshot*/,
                                                       std::uint64_t offset,
                                                       std::optional<std::uint64_t> maximum) const {
  // Opening yields the file, its own size and its path on the volume. The window is read from that
  // open file, and the shown name is the last part of the path, so "/Docs/notes.txt" shows as
  // "notes.txt".
  const MountedReadable opened = VANDREL_TRY(mounted_->open_for_reading(volume_index, path));
  return host_window(opened.file, opened.own_size, std::string(host::last_path_part(opened.apfs_path)), offset,
                     maximum);
}

SourceResult<WriteOutcome> MountedSource::create_folder(std::uint64_t volume_index, const std::string& parent,
                                                        const std::string& name) const {
  // The session answers the new folder's path, and the outcome counts one entry.
  return native(VANDREL_TRY(mounted_->create_dir(volume_index, parent, name)), 1);
}

SourceResult<WriteOutcome> MountedSource::import_host_paths(std::uint64_t volume_index, const std::string& destination,
                                                            const std::vector<std::string>& host_paths) const {
  const ImportResult imported = VANDREL_TRY(mounted_->import_host_paths(volume_index, destination, host_paths));
  // The affected path is the destination folder itself, and the count is the number the session
  // reports imported.
  return native(destination, imported.count);
}

SourceResult<WriteOutcome> MountedSource::save_text_file(std::uint64_t volume_index, const std::string& path,
                                                         const std::string& content) const {
  // The count is whatever write_text_file answers, not a fixed 1.
  return native(path, VANDREL_TRY(mounted_->write_text_file(volume_index, path, content)));
}

SourceResult<WriteOutcome> MountedSource::rename_entry(std::uint64_t volume_index, const std::string& old_path,
                                                       const std::string& new_name) const {
  // The affected path is the one rename_entry answers, counted as one.
  return native(VANDREL_TRY(mounted_->rename_entry(volume_index, old_path, new_name)), 1);
}

SourceResult<WriteOutcome> MountedSource::delete_entry(std::uint64_t volume_index, const std::string& path) const {
  // Delete answers nothing on success, so the given path is reported back as the affected one.
  VANDREL_TRY_VOID(mounted_->delete_entry(volume_index, path));
  return native(path, 1);
}

SourceResult<WriteOutcome> MountedSource::transfer_entries(std::uint64_t volume_index,
                                                           const std::vector<std::string>& sources,
                                                           const std::string& destination,
                                                           const std::string& mode) const {
  const TransferResult done = VANDREL_TRY(mounted_->transfer_entries(volume_index, sources, destination, mode));
  // The outcome reports the last path transferred and the total count.
  return native(done.last_path, done.count);
}

SourceResult<std::uint64_t> MountedSource::apply_overlay(const std::filesystem::path& /*destination*/) const {
  // This always fails: changes already sit on the volume, so nothing is staged to apply.
  return std::unexpected(std::string("Mounted APFS volumes already write directly."));
}

SourceResult<void> MountedSource::open_in_os(std::uint64_t volume_index, const std::string& path, bool reveal_only,
                                             const DesktopOpener& opener) const {
  // The reveal flag and opener are passed through unchanged.
  return mounted_->open_in_os(volume_index, path, reveal_only, opener);
}

SourceResult<drive::StartedDrive> MountedSource::start_drive(drive::MountManager& mounts, std::uint64_t volume_index,
                                                             std::optional<std::string> /*snapshot*/,
                                                             std::uint16_t port, bool require_auth) const {
  // The drive serves the volume's folder as it stands, live: a snapshot name
  // is not looked at.
  MountedVolumeEntry volume = VANDREL_TRY(mounted_->volume_root(volume_index));
  // The volume's name moves into the drive, which serves the mount point as a host folder under
  // the same volume index.
  return mounts.start_webdav_host_dir(volume.mount_point, volume_index, std::move(volume.name), port, require_auth);
}

}  // namespace vandrel::app
