/*
 * MountedSource is the SourceSession for volumes the system has already mounted. Each override
 * forwards to one shared MountedApfsSession and converts the result where the interface asks for a
 * different shape. Writes report a WriteOutcome with no staged part, and a preview is read as a
 * window of the opened host file. A drive is started over the mount point as a host folder. The
 * overlay calls answer empty: no summary, an error on apply and nothing to clear. Every method is
 * const, and the only field is the shared session pointer.
 */
#pragma once

#include <memory>
#include <utility>

#include "source_session.h"

namespace vandrel::app {

// Volumes the system has mounted (or a host folder), read and written through
// the host by their `MountedApfsSession`. Its changes are made on the volume
// itself, so it has no overlay; it has no snapshots to read, and any snapshot
// name is ignored.
class MountedSource final : public SourceSession {
 public:
  // The class shares ownership of the session, and no method checks it for null, so a non-null
  // session is a precondition.
  explicit MountedSource(std::shared_ptr<const MountedApfsSession> mounted) : mounted_(std::move(mounted)) {}

  // Both arguments are ignored; the answer is the mounted container's summary.
  [[nodiscard]] SourceResult<core::ContainerSummary> unlock(std::uint64_t volume_index,
                                                            std::string_view passphrase) const override;

  // The snapshot is accepted only to satisfy the interface; results come from the live volume.
  [[nodiscard]] SourceResult<std::vector<core::FileEntry>> list_dir(
      std::uint64_t volume_index, const std::string& path, const std::optional<std::string>& snapshot) const override;
  [[nodiscard]] SourceResult<core::FileStat> stat(std::uint64_t volume_index, const std::string& path,
                                                  const std::optional<std::string>& snapshot) const override;
  [[nodiscard]] SourceResult<std::vector<core::FileEntry>> search(
      std::uint64_t volume_index, const std::string& start, const core::SearchQuery& query,
      const std::optional<std::string>& snapshot) const override;

  // This answers whatever the mounted session lists for that volume.
  [[nodiscard]] SourceResult<std::vector<core::SnapshotInfo>> list_snapshots(std::uint64_t volume_index) const override;
  [[nodiscard]] SourceResult<core::SpaceAnalysisReport> analyze_space(
      std::uint64_t volume_index, const std::string& start, const std::optional<std::string>& snapshot) const override;
  // It takes no volume index: the report covers the whole mounted session.
  [[nodiscard]] core::IntegrityReport verify_integrity() const override;
  [[nodiscard]] SourceResult<core::ExportReport> export_path(std::uint64_t volume_index, const std::string& path,
                                                             const std::filesystem::path& destination,
                                                             bool verify_sha256,
                                                             const std::optional<std::string>& snapshot) const override;

  // The window is capped by preview_limit, applied to the entry's file name and `maximum`.
  [[nodiscard]] SourceResult<PreviewWindow> read_window(std::uint64_t volume_index, const std::string& path,
                                                        const std::optional<std::string>& snapshot,
                                                        std::uint64_t offset,
                                                        std::optional<std::uint64_t> maximum) const override;

  // Each write returns a WriteOutcome whose staged field is empty.
  [[nodiscard]] SourceResult<WriteOutcome> create_folder(std::uint64_t volume_index, const std::string& parent,
                                                         const std::string& name) const override;
  [[nodiscard]] SourceResult<WriteOutcome> import_host_paths(std::uint64_t volume_index, const std::string& destination,
                                                             const std::vector<std::string>& host_paths) const override;
  [[nodiscard]] SourceResult<WriteOutcome> save_text_file(std::uint64_t volume_index, const std::string& path,
                                                          const std::string& content) const override;
  [[nodiscard]] SourceResult<WriteOutcome> rename_entry(std::uint64_t volume_index, const std::string& old_path,
                                                        const std::string& new_name) const override;
  [[nodiscard]] SourceResult<WriteOutcome> delete_entry(std::uint64_t volume_index,
                                                        const std::string& path) const override;
  [[nodiscard]] SourceResult<WriteOutcome> transfer_entries(std::uint64_t volume_index,
                                                            const std::vector<std::string>& sources,
                                                            const std::string& destination,
                                                            const std::string& mode) const override;

  // With no overlay, the summary is always null.
  [[nodiscard]] std::optional<OverlaySummary> overlay_summary() const override { return std::nullopt; }
  // This always answers the error "Mounted APFS volumes already write directly."
  [[nodiscard]] SourceResult<std::uint64_t> apply_overlay(const std::filesystem::path& destination) const override;
  // Nothing is ever staged, so there is nothing to clear.
  void clear_overlay() const override {}

  [[nodiscard]] SourceResult<void> open_in_os(std::uint64_t volume_index, const std::string& path, bool reveal_only,
                                              const DesktopOpener& opener) const override;

  // The drive serves the volume's mount point live, and the snapshot is ignored.
  [[nodiscard]] SourceResult<drive::StartedDrive> start_drive(drive::MountManager& mounts, std::uint64_t volume_index,
                                                              std::optional<std::string> snapshot, std::uint16_t port,
                                                              bool require_auth) const override;

 private:
  // The session is reached through a const pointer, so only its const calls are used.
  std::shared_ptr<const MountedApfsSession> mounted_;
};

}  // namespace vandrel::app
