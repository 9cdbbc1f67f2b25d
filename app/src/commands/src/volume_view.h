#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "command_table.h"
#include "vandrel/app/commands/app_state.h"
#include "vandrel/core/volume/volume.h"

namespace vandrel::app {

// A fresh view of a volume of the open raw source (opened with the key the
// container keeps for it), at the named snapshot when one is given; or the
// display text of the first engine error.
[[nodiscard]] std::expected<std::shared_ptr<core::ApfsVolume>, std::string> open_view(
    const ActiveSession& session, std::uint64_t volume_index, const std::optional<std::string>& snapshot);

// Runs `work` on the raw source's overlay with the overlay's lock held.
template <typename Work>
decltype(auto) with_overlay(const ActiveSession& session, Work&& work) {
  std::lock_guard lock(session.overlay->mutex);
  return std::forward<Work>(work)(*session.overlay->overlay);
}

// The overlay's summary in its own JSON form; the caller holds its lock.
[[nodiscard]] Json overlay_summary(const SafeOverlay& overlay);

// What stands for a staged file at a path of the live volume: its host copy,
// or a file of a volume whose bytes it keeps (one carried by a folder that
// was renamed, moved or copied). The caller holds the overlay's lock.
struct StagedSource {
  std::optional<std::filesystem::path> host_copy;
  std::optional<VolumeFileRef> volume_file;
};
[[nodiscard]] std::optional<StagedSource> staged_source(const SafeOverlay& overlay, std::string_view path);

// The text after the last "/" of a path as given (all of it without one).
[[nodiscard]] std::string_view last_part(std::string_view path);

}  // namespace vandrel::app
