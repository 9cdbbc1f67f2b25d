#include "volume_view.h"

#include "vandrel/core/features/snapshots.h"
#include "vandrel/core/volume/container.h"

namespace vandrel::app {

std::expected<std::shared_ptr<core::ApfsVolume>, std::string> open_view(const ActiveSession& session,
                                                                        std::uint64_t volume_index,
                                                                        const std::optional<std::string>& snapshot) {
  auto live = session.raw->container()->open_volume(volume_index);
  if (!live) return std::unexpected(live.error().message());
  if (!snapshot) return std::move(*live);
  // The snapshot's view takes the live one's place, which is released here.
  auto at = core::at_snapshot(**live, *snapshot);
  if (!at) return std::unexpected(at.error().message());
  return std::move(*at);
}

}  // namespace vandrel::app
