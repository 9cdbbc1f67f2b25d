#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/app/overlay/safe_overlay.h"
#include "vandrel/core/features/export.h"
#include "vandrel/core/features/search.h"
#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/features/space.h"
#include "vandrel/core/features/verify.h"
#include "vandrel/core/volume/entries.h"
#include "vandrel/host/bytes.h"
#include "vandrel/drive/webdav_server.h"

namespace vandrel::app {

template <typename T>
using SourceResult = std::expected<T, std::string>;

// A window of a file read for its preview, with what the preview says of the
// file: its whole length and the name its kind is judged by.
struct PreviewWindow {
  std::uint64_t total_size = 0;
  std::string name;
  host::Buffer bytes;
};

// What a write did: the path its reply names, its count and, for a change
// staged in an overlay, the overlay's summary taken with the change.
struct WriteOutcome {
  std::string affected_path;
  std::uint64_t count = 0;
  std::optional<OverlaySummary> staged;
  // Special entries (FIFOs, devices, sockets) inside a copied, moved or
  // imported folder that were left out, never dropped without a word.
  std::uint64_t skipped = 0;
};

// The one open source as every command reaches it. Each kind of source (a raw
// one read by the engine with its safe overlay, or volumes the system has
// mounted) answers every operation; one that cannot serve an operation
// answers that with its own text. Every operation is const: one source is
// shared by any number of command bodies at once, and each kind guards what
// it changes itself. Errors are display texts.
class SourceSession {
 public:
  SourceSession() = default;
  SourceSession(const SourceSession&) = delete;
  SourceSession& operator=(const SourceSession&) = delete;
  virtual ~SourceSession() = default;

  // Unlocking; the container's summary after it.
  [[nodiscard]] virtual SourceResult<core::ContainerSummary> unlock(std::uint64_t volume_index,
                                                                    std::string_view passphrase) const = 0;

  // Listing, details and search. `snapshot` names a snapshot to read instead
  // of the live volume, where the kind has snapshots.
  [[nodiscard]] virtual SourceResult<std::vector<core::FileEntry>> list_dir(
      std::uint64_t volume_index, const std::string& path, const std::optional<std::string>& snapshot) const = 0;
  [[nodiscard]] virtual SourceResult<core::FileStat> stat(std::uint64_t volume_index, const std::string& path,
                                                          const std::optional<std::string>& snapshot) const = 0;
  [[nodiscard]] virtual SourceResult<std::vector<core::FileEntry>> search(
      std::uint64_t volume_index, const std::string& start, const core::SearchQuery& query,
      const std::optional<std::string>& snapshot) const = 0;

  // Snapshots, space, integrity and export: the volume as stored, never
  // staged changes.
  [[nodiscard]] virtual SourceResult<std::vector<core::SnapshotInfo>> list_snapshots(
      std::uint64_t volume_index) const = 0;
  [[nodiscard]] virtual SourceResult<core::SpaceAnalysisReport> analyze_space(
      std::uint64_t volume_index, const std::string& start, const std::optional<std::string>& snapshot) const = 0;
  [[nodiscard]] virtual core::IntegrityReport verify_integrity() const = 0;
  [[nodiscard]] virtual SourceResult<core::ExportReport> export_path(
      std::uint64_t volume_index, const std::string& path, const std::filesystem::path& destination, bool verify_sha256,
      const std::optional<std::string>& snapshot) const = 0;

  // The bytes a preview shows, at most the preview's budget for the file's
  // name (or `maximum`, lowered to its cap) from `offset` on.
  [[nodiscard]] virtual SourceResult<PreviewWindow> read_window(std::uint64_t volume_index, const std::string& path,
                                                                const std::optional<std::string>& snapshot,
                                                                std::uint64_t offset,
                                                                std::optional<std::uint64_t> maximum) const = 0;

  // The writes. Paths are passed on exactly as received.
  [[nodiscard]] virtual SourceResult<WriteOutcome> create_folder(std::uint64_t volume_index, const std::string& parent,
                                                                 const std::string& name) const = 0;
  [[nodiscard]] virtual SourceResult<WriteOutcome> import_host_paths(
      std::uint64_t volume_index, const std::string& destination, const std::vector<std::string>& host_paths) const = 0;
  [[nodiscard]] virtual SourceResult<WriteOutcome> save_text_file(std::uint64_t volume_index, const std::string& path,
                                                                  const std::string& content) const = 0;
  [[nodiscard]] virtual SourceResult<WriteOutcome> rename_entry(std::uint64_t volume_index, const std::string& old_path,
                                                                const std::string& new_name) const = 0;
  [[nodiscard]] virtual SourceResult<WriteOutcome> delete_entry(std::uint64_t volume_index,
                                                                const std::string& path) const = 0;
  [[nodiscard]] virtual SourceResult<WriteOutcome> transfer_entries(std::uint64_t volume_index,
                                                                    const std::vector<std::string>& sources,
                                                                    const std::string& destination,
                                                                    const std::string& mode) const = 0;

  // The overlay as a whole. A kind without one has no summary, clears
  // nothing and refuses to apply.
  [[nodiscard]] virtual std::optional<OverlaySummary> overlay_summary() const = 0;
  [[nodiscard]] virtual SourceResult<std::uint64_t> apply_overlay(const std::filesystem::path& destination) const = 0;
  virtual void clear_overlay() const = 0;

  // Opens an entry in the desktop (or reveals it in the file manager).
  [[nodiscard]] virtual SourceResult<void> open_in_os(std::uint64_t volume_index, const std::string& path,
                                                      bool reveal_only, const DesktopOpener& opener) const = 0;

  // Starts a read-only drive of one volume in the registry `mounts`. The
  // drive shares what it serves, never this session.
  [[nodiscard]] virtual SourceResult<drive::StartedDrive> start_drive(drive::MountManager& mounts,
                                                                      std::uint64_t volume_index,
                                                                      std::optional<std::string> snapshot,
                                                                      std::uint16_t port, bool require_auth) const = 0;
};

}  // namespace vandrel::app
