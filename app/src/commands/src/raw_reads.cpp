// The reads of a raw source: through the engine, with what is staged in the
// overlay shown on the live volume where the listing, details and preview
// read it.
#include <sys/stat.h>

#include <cerrno>

#include "host_window.h"
#include "preview.h"
#include "raw_source.h"
#include "vandrel/core/features/export.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/features/space.h"
#include "vandrel/core/features/verify.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/os_error.h"
#include "vandrel/host/path_text.h"
#include "vandrel/host/try.h"

namespace vandrel::app {
namespace {

// The details of a staged file, as the overlay holds it: a plain file of
// `size` bytes named by the path as given.
core::FileStat staged_stat(std::string_view path, std::uint64_t size) {
  core::FileStat stat;
  core::FileEntry& entry = stat.entry;
  entry.name = std::string(host::last_path_part(path));
  entry.path = std::string(path);
  entry.kind = core::FileKind::file;
  entry.size_bytes = entry.alloced_bytes = size;
  entry.mode = 0644;
  entry.permissions = "-rw-r--r--";
  entry.compression_label = "Overlay";
  stat.nlink_or_children = 1;
  return stat;
}

}  // namespace

std::optional<StagedSource> staged_source(const SafeOverlay& overlay, std::string_view path) {
  if (auto copy = overlay.staged_file_path(path))
    return StagedSource{.host_copy = std::move(*copy), .volume_file = std::nullopt};
  if (auto file = overlay.staged_volume_file(path))
    return StagedSource{.host_copy = std::nullopt, .volume_file = std::move(*file)};
  return std::nullopt;
}

SourceResult<std::shared_ptr<core::ApfsVolume>> RawSource::open_view(std::uint64_t volume_index,
                                                                     const std::optional<std::string>& snapshot) const {
  auto live = session_->container()->open_volume(volume_index);
  if (!live) return std::unexpected(live.error().message());
  if (!snapshot) return std::move(*live);
  // The snapshot's view takes the live one's place, which is released here.
  auto at = core::at_snapshot(**live, *snapshot);
  if (!at) return std::unexpected(at.error().message());
  return std::move(*at);
}

SourceResult<core::ContainerSummary> RawSource::unlock(std::uint64_t volume_index, std::string_view passphrase) const {
  const auto& container = session_->container();
  auto unlocked = container->unlock_volume(volume_index, host::as_bytes(passphrase));
  if (!unlocked) return std::unexpected(unlocked.error().message());
  return container->summary();
}

SourceResult<std::vector<core::FileEntry>> RawSource::list_dir(std::uint64_t volume_index, const std::string& path,
                                                               const std::optional<std::string>& snapshot) const {
  const auto volume = VANDREL_TRY(open_view(volume_index, snapshot));
  auto listing = volume->list_dir(path);
  if (!listing) {
    // On the live volume a folder that is not there may still exist as
    // staged; every other failure is the listing's own error, never an
    // empty folder.
    if (snapshot || listing.error().kind != core::ApfsErrorKind::path_not_found)
      return std::unexpected(listing.error().message());
    listing.emplace();
  }
  // Staged changes belong to the live volume only.
  if (snapshot) return std::move(*listing);
  return with_overlay([&](const SafeOverlay& overlay) { return overlay.merge_dir_entries(path, std::move(*listing)); });
}

SourceResult<core::FileStat> RawSource::stat(std::uint64_t volume_index, const std::string& path,
                                             const std::optional<std::string>& snapshot) const {
  if (!snapshot) {
    // A staged file is described as the overlay holds it.
    auto staged = with_overlay([&](const SafeOverlay& overlay) -> std::optional<SourceResult<core::FileStat>> {
      const auto found = staged_source(overlay, path);
      if (!found) return std::nullopt;
      if (found->volume_file) return staged_stat(path, found->volume_file->size_bytes);
      struct stat status{};
      if (::stat(found->host_copy->c_str(), &status) != 0) return std::unexpected(host::os_error_text(errno));
      return staged_stat(path, static_cast<std::uint64_t>(status.st_size));
    });
    if (staged) return std::move(*staged);
  }
  const auto volume = VANDREL_TRY(open_view(volume_index, snapshot));
  auto stat = volume->stat(path);
  if (!stat) return std::unexpected(stat.error().message());
  return std::move(*stat);
}

SourceResult<std::vector<core::FileEntry>> RawSource::search(std::uint64_t volume_index, const std::string& start,
                                                             const core::SearchQuery& query,
                                                             const std::optional<std::string>& snapshot) const {
  const auto volume = VANDREL_TRY(open_view(volume_index, snapshot));
  auto found = core::search(*volume, start, query);
  if (!found) return std::unexpected(found.error().message());
  return std::move(*found);
}

SourceResult<std::vector<core::SnapshotInfo>> RawSource::list_snapshots(std::uint64_t volume_index) const {
  const auto volume = VANDREL_TRY(open_view(volume_index, std::nullopt));
  return core::list_snapshots(*volume);
}

SourceResult<core::SpaceAnalysisReport> RawSource::analyze_space(std::uint64_t volume_index, const std::string& start,
                                                                 const std::optional<std::string>& snapshot) const {
  const auto volume = VANDREL_TRY(open_view(volume_index, snapshot));
  auto report = core::analyze_space(*volume, start);
  if (!report) return std::unexpected(report.error().message());
  return std::move(*report);
}

core::IntegrityReport RawSource::verify_integrity() const { return core::verify_container(*session_->container()); }

SourceResult<core::ExportReport> RawSource::export_path(std::uint64_t volume_index, const std::string& path,
                                                        const std::filesystem::path& destination, bool verify_sha256,
                                                        const std::optional<std::string>& snapshot) const {
  const auto volume = VANDREL_TRY(open_view(volume_index, snapshot));
  auto report = core::export_path(*volume, path, destination, verify_sha256);
  if (!report) return std::unexpected(report.error().message());
  return std::move(*report);
}

SourceResult<PreviewWindow> RawSource::volume_window(std::uint64_t volume_index, const std::string& path,
                                                     const std::optional<std::string>& snapshot, std::uint64_t offset,
                                                     std::optional<std::uint64_t> maximum,
                                                     std::optional<std::string> shown_name) const {
  const auto volume = VANDREL_TRY(open_view(volume_index, snapshot));
  auto stat = volume->stat(path);
  if (!stat) return std::unexpected(stat.error().message());
  PreviewWindow window{
      .total_size = stat->entry.size_bytes, .name = shown_name.value_or(stat->entry.name), .bytes = {}};
  auto bytes = volume->read_file_range(path, offset, commands::preview_limit(window.name, maximum));
  if (!bytes) return std::unexpected(bytes.error().message());
  window.bytes = std::move(*bytes);
  return window;
}

SourceResult<PreviewWindow> RawSource::read_window(std::uint64_t volume_index, const std::string& path,
                                                   const std::optional<std::string>& snapshot, std::uint64_t offset,
                                                   std::optional<std::uint64_t> maximum) const {
  if (!snapshot) {
    // A staged file shows its staged bytes; the lookup alone is done under
    // the overlay's lock, the read after it.
    const auto staged = with_overlay([&](const SafeOverlay& overlay) { return staged_source(overlay, path); });
    if (staged && staged->host_copy)
      return host_file_window(*staged->host_copy, std::string(host::last_path_part(path)), offset, maximum);
    if (staged && staged->volume_file)
      return volume_window(staged->volume_file->volume_index, staged->volume_file->path, std::nullopt, offset, maximum,
                           std::string(host::last_path_part(path)));
  }
  return volume_window(volume_index, path, snapshot, offset, maximum, std::nullopt);
}

SourceResult<void> RawSource::open_in_os(std::uint64_t /*volume_index*/, const std::string& /*path*/,
                                         bool /*reveal_only*/, const DesktopOpener& /*opener*/) const {
  // A raw volume's files have no host path to hand the system.
  return std::unexpected(std::string(
      "Ham APFS disk imajlarındaki dosyaları işletim sisteminde açmak için önce Dışa Aktar veya Sanal Sürücü "
      "(WebDAV) kullanın."));
}

SourceResult<drive::StartedDrive> RawSource::start_drive(drive::MountManager& mounts, std::uint64_t volume_index,
                                                         std::optional<std::string> snapshot, std::uint16_t port,
                                                         bool require_auth) const {
  // The registry opens the volume, refuses a locked one, checks the snapshot
  // and binds the port; its refusals are the answer as they stand. The drive
  // shares the container, never the overlay: staged changes are not served.
  return mounts.start_webdav(session_->container(), volume_index, std::move(snapshot), port, require_auth);
}

}  // namespace vandrel::app
