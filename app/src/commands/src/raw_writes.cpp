// The writes of a raw source: each change is staged in the safe overlay,
// which the source never sees, and answered with the overlay's summary
// taken under the same hold of its lock.
#include "raw_source.h"
#include "vandrel/app/overlay/overlay_paths.h"
#include "vandrel/core/volume/container.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/try.h"

namespace vandrel::app {
namespace {

WriteOutcome staged(std::string affected_path, std::uint64_t count, const SafeOverlay& overlay) {
  return WriteOutcome{.affected_path = std::move(affected_path), .count = count, .staged = overlay.summary()};
}

// Whether the live volume shows an entry at `path`: the overlay refuses to
// hide one under a renamed or moved entry. Asked before the overlay's lock.
bool in_live_volume(const core::ApfsSession& session, std::uint64_t volume_index, const std::string& path) {
  auto volume = session.container()->open_volume(volume_index);
  return volume && (*volume)->stat(path).has_value();
}

}  // namespace

// Read without the overlay's lock.
struct RawSource::LiveEntry {
  bool is_folder = false;
  // A regular file's bytes, streamed from the volume into the staging folder
  // when the overlay writes them; empty for anything else.
  ContentWriter content;
  // A folder's files and folders, carried to the new place.
  std::optional<VolumeSubtree> subtree;

  [[nodiscard]] const VolumeSubtree* subtree_or_null() const { return subtree ? &*subtree : nullptr; }
};

// An entry the volume lacks, a link, a locked volume's entry: none of them
// is an error here. The overlay decides, since it may hold the path as
// staged; otherwise it refuses for want of content.
SourceResult<RawSource::LiveEntry> RawSource::read_live_entry(std::uint64_t volume_index,
                                                              const std::string& path) const {
  auto volume = session_->container()->open_volume(volume_index);
  if (!volume) return LiveEntry{};
  auto stat = (*volume)->stat(path);
  if (!stat) return LiveEntry{};
  if (stat->entry.kind == core::FileKind::directory) {
    // A folder whose contents cannot be listed is not carried half-empty.
    auto subtree = collect_volume_subtree(**volume, volume_index, path);
    if (!subtree) return std::unexpected(std::move(subtree).error());
    return LiveEntry{.is_folder = true, .content = {}, .subtree = std::move(*subtree)};
  }
  if (stat->entry.kind != core::FileKind::file) return LiveEntry{};
  const VolumeFileRef file{
      .volume_index = volume_index, .path = stat->entry.path, .size_bytes = stat->entry.size_bytes};
  ContentWriter from_volume = [reader = container_file_reader(session_->container()), file](int fd) {
    return reader(file, fd);
  };
  // The overlay's lock is not held while the engine reads: the bytes are
  // read ahead into the staging folder, and under the lock only copied on.
  // A path the overlay already holds needs none of them; where reading
  // ahead fails, the read is left to the change itself, which then fails
  // (or not) in its own order.
  const bool held = with_overlay(
      [&](const SafeOverlay& overlay) { return overlay.is_deleted(path) || staged_source(overlay, path).has_value(); });
  if (!held)
    if (auto ahead = overlay_->read_ahead(from_volume)) from_volume = std::move(*ahead);
  return LiveEntry{.is_folder = false, .content = std::move(from_volume), .subtree = std::nullopt};
}

SourceResult<WriteOutcome> RawSource::create_folder(std::uint64_t /*volume_index*/, const std::string& parent,
                                                    const std::string& name) const {
  // The overlay knows paths, not volumes: the index is not used.
  return with_overlay([&](SafeOverlay& overlay) -> SourceResult<WriteOutcome> {
    std::string made = VANDREL_TRY(overlay.create_dir(parent, name));
    return staged(std::move(made), 1, overlay);
  });
}

SourceResult<WriteOutcome> RawSource::import_host_paths(std::uint64_t /*volume_index*/, const std::string& destination,
                                                        const std::vector<std::string>& host_paths) const {
  std::uint64_t count = 0;
  std::uint64_t skipped = 0;
  for (const std::string& host_path : host_paths) {
    // Host files are read and copied into the staging folder before the
    // lock is taken; only putting them in place happens under it. What an
    // earlier path staged stays when a later one fails.
    auto batch = overlay_->prepare_import(destination, host_path);
    if (!batch) return std::unexpected(std::move(batch).error());
    skipped += batch->skipped();
    count += VANDREL_TRY(with_overlay([&](SafeOverlay& overlay) { return overlay.commit_import(std::move(*batch)); }));
  }
  return with_overlay([&](const SafeOverlay& overlay) {
    WriteOutcome outcome = staged(destination, count, overlay);
    outcome.skipped = skipped;
    return outcome;
  });
}

SourceResult<WriteOutcome> RawSource::save_text_file(std::uint64_t /*volume_index*/, const std::string& path,
                                                     const std::string& content) const {
  return with_overlay([&](SafeOverlay& overlay) -> SourceResult<WriteOutcome> {
    std::string saved = VANDREL_TRY(overlay.write_file(path, host::as_bytes(content), "modified"));
    return staged(std::move(saved), content.size(), overlay);
  });
}

SourceResult<WriteOutcome> RawSource::rename_entry(std::uint64_t volume_index, const std::string& old_path,
                                                   const std::string& new_name) const {
  const LiveEntry entry = VANDREL_TRY(read_live_entry(volume_index, old_path));
  const bool taken = in_live_volume(*session_, volume_index, SafeOverlay::rename_target(old_path, new_name));
  return with_overlay([&](SafeOverlay& overlay) -> SourceResult<WriteOutcome> {
    std::string renamed = VANDREL_TRY(
        overlay.rename_entry(old_path, new_name, entry.content, entry.is_folder, entry.subtree_or_null(), taken));
    WriteOutcome outcome = staged(std::move(renamed), 1, overlay);
    outcome.skipped = entry.subtree ? entry.subtree->skipped : 0;
    return outcome;
  });
}

SourceResult<WriteOutcome> RawSource::delete_entry(std::uint64_t /*volume_index*/, const std::string& path) const {
  return with_overlay([&](SafeOverlay& overlay) -> SourceResult<WriteOutcome> {
    VANDREL_TRY_VOID(overlay.delete_entry(path));
    return staged(path, 1, overlay);
  });
}

SourceResult<WriteOutcome> RawSource::transfer_entries(std::uint64_t volume_index,
                                                       const std::vector<std::string>& sources,
                                                       const std::string& destination, const std::string& mode) const {
  std::string affected = destination;
  std::uint64_t skipped = 0;
  // One hold of the lock per source: other commands may stage or list
  // between them. Sources staged before a failure stay staged.
  for (const std::string& source : sources) {
    const LiveEntry entry = VANDREL_TRY(read_live_entry(volume_index, source));
    const bool taken = in_live_volume(*session_, volume_index, SafeOverlay::transfer_target(source, destination, mode));
    if (entry.subtree) skipped += entry.subtree->skipped;
    affected = VANDREL_TRY(with_overlay([&](SafeOverlay& overlay) {
      return overlay.transfer_entry(source, destination, mode, entry.content, entry.is_folder, entry.subtree_or_null(),
                                    taken);
    }));
  }
  return with_overlay([&](const SafeOverlay& overlay) {
    WriteOutcome outcome = staged(affected, sources.size(), overlay);
    outcome.skipped = skipped;
    return outcome;
  });
}

std::optional<OverlaySummary> RawSource::overlay_summary() const {
  return with_overlay([](const SafeOverlay& overlay) { return overlay.summary(); });
}

SourceResult<std::uint64_t> RawSource::apply_overlay(const std::filesystem::path& destination) const {
  // Files whose bytes stay in the volume are streamed from it as they are written.
  const VolumeFileReader reader = container_file_reader(session_->container());
  return with_overlay([&](const SafeOverlay& overlay) { return overlay.apply_to_host_dir(destination, reader); });
}

void RawSource::clear_overlay() const {
  with_overlay([](SafeOverlay& overlay) { overlay.clear(); });
}

}  // namespace vandrel::app
