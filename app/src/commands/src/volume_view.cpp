/*
 * Helpers that command bodies use on a raw source: a volume view opened live or at a snapshot,
 * with engine errors turned into display text, and reads of the safe overlay done under a lock the
 * caller holds.
 */
#include "volume_view.h"

#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/volume/container.h"

namespace vandrel::app {

std::expected<std::shared_ptr<core::ApfsVolume>, std::string> open_view(const ActiveSession& session,
                                                                        std::uint64_t volume_index,
                                                                        const std::optional<std::string>& snapshot) {
  auto live = session.raw->container()->open_volume(volume_index);
  if (!live) return std::unexpected(live.error().message());
  // Without a snapshot the live volume itself is the view.
  if (!snapshot) return std::move(*live);
  // The snapshot's view takes the live one's place, which is released here.
  auto at = core::at_snapshot(**live, *snapshot);
  if (!at) return std::unexpected(at.error().message());
  return std::move(*at);
}

Json overlay_summary(const SafeOverlay& overlay) { return Json::parse(overlay_summary_json(overlay.summary())); }

std::optional<StagedSource> staged_source(const SafeOverlay& overlay, std::string_view path) {
  // A host copy is tried first and wins over a volume file for the same path.
  if (auto copy = overlay.staged_file_path(path)) return StagedSource{.host_copy = std::move(*copy), .volume_file = std::nullopt};
  if (auto file = overlay.staged_volume_file(path)) return StagedSource{.host_copy = std::nullopt, .volume_file = std::move(*file)};
  return std::nullopt;
}

std::string_view last_part(std::string_view path) {
  const auto slash = path.rfind('/');
  // For "a/b/c" this is "c"; for "a/b/" it is empty.
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace vandrel::app
