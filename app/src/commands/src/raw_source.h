#pragma once

#include <memory>
#include <mutex>
#include <utility>

#include "source_session.h"
#include "vandrel/core/volume/session.h"
#include "vandrel/core/volume/volume.h"

namespace vandrel::app {

// A source read by the engine. Nothing is ever written to it: every write is
// staged in its safe overlay, behind the one lock that every user of the
// overlay takes, and the reads of the live volume show what is staged.
// Snapshots, space, integrity, export and drives read the volume as stored.
class RawSource final : public SourceSession {
 public:
  RawSource(std::shared_ptr<core::ApfsSession> session, std::unique_ptr<SafeOverlay> overlay)
      : session_(std::move(session)), overlay_(std::move(overlay)) {}

  [[nodiscard]] SourceResult<core::ContainerSummary> unlock(std::uint64_t volume_index,
                                                            std::string_view passphrase) const override;

  [[nodiscard]] SourceResult<std::vector<core::FileEntry>> list_dir(
      std::uint64_t volume_index, const std::string& path, const std::optional<std::string>& snapshot) const override;
  [[nodiscard]] SourceResult<core::FileStat> stat(std::uint64_t volume_index, const std::string& path,
                                                  const std::optional<std::string>& snapshot) const override;
  [[nodiscard]] SourceResult<std::vector<core::FileEntry>> search(
      std::uint64_t volume_index, const std::string& start, const core::SearchQuery& query,
      const std::optional<std::string>& snapshot) const override;

  [[nodiscard]] SourceResult<std::vector<core::SnapshotInfo>> list_snapshots(std::uint64_t volume_index) const override;
  [[nodiscard]] SourceResult<core::SpaceAnalysisReport> analyze_space(
      std::uint64_t volume_index, const std::string& start, const std::optional<std::string>& snapshot) const override;
  [[nodiscard]] core::IntegrityReport verify_integrity() const override;
  [[nodiscard]] SourceResult<core::ExportReport> export_path(std::uint64_t volume_index, const std::string& path,
                                                             const std::filesystem::path& destination,
                                                             bool verify_sha256,
                                                             const std::optional<std::string>& snapshot) const override;

  [[nodiscard]] SourceResult<PreviewWindow> read_window(std::uint64_t volume_index, const std::string& path,
                                                        const std::optional<std::string>& snapshot,
                                                        std::uint64_t offset,
                                                        std::optional<std::uint64_t> maximum) const override;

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

  [[nodiscard]] std::optional<OverlaySummary> overlay_summary() const override;
  [[nodiscard]] SourceResult<std::uint64_t> apply_overlay(const std::filesystem::path& destination) const override;
  void clear_overlay() const override;

  [[nodiscard]] SourceResult<void> open_in_os(std::uint64_t volume_index, const std::string& path, bool reveal_only,
                                              const DesktopOpener& opener) const override;

  [[nodiscard]] SourceResult<drive::StartedDrive> start_drive(drive::MountManager& mounts, std::uint64_t volume_index,
                                                              std::optional<std::string> snapshot, std::uint16_t port,
                                                              bool require_auth) const override;

 private:
  // What the overlay needs of an entry of the live volume before it renames,
  // moves or copies it (raw_writes.cpp).
  struct LiveEntry;

  // A fresh view of a volume (opened with the key the container keeps for
  // it), at the named snapshot when one is given.
  [[nodiscard]] SourceResult<std::shared_ptr<core::ApfsVolume>> open_view(
      std::uint64_t volume_index, const std::optional<std::string>& snapshot) const;
  [[nodiscard]] SourceResult<PreviewWindow> volume_window(std::uint64_t volume_index, const std::string& path,
                                                          const std::optional<std::string>& snapshot,
                                                          std::uint64_t offset, std::optional<std::uint64_t> maximum,
                                                          std::optional<std::string> shown_name) const;
  [[nodiscard]] SourceResult<LiveEntry> read_live_entry(std::uint64_t volume_index, const std::string& path) const;

  // Runs `work` on the overlay with the overlay's lock held.
  template <typename Work>
  decltype(auto) with_overlay(Work&& work) const {
    std::lock_guard lock(overlay_mutex_);
    return std::forward<Work>(work)(*overlay_);
  }

  std::shared_ptr<core::ApfsSession> session_;
  mutable std::mutex overlay_mutex_;
  std::unique_ptr<SafeOverlay> overlay_;
};

// What stands for a staged file at a path of the live volume: its host copy,
// or a file of a volume whose bytes it keeps (one carried by a folder that
// was renamed, moved or copied). The caller holds the overlay's lock.
struct StagedSource {
  std::optional<std::filesystem::path> host_copy;
  std::optional<VolumeFileRef> volume_file;
};
[[nodiscard]] std::optional<StagedSource> staged_source(const SafeOverlay& overlay, std::string_view path);

}  // namespace vandrel::app
