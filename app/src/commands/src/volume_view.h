#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "vandrel/app/commands/app_state.h"
#include "vandrel/core/volume/volume.h"

namespace vandrel::app {

// A fresh view of a volume of the open raw source (opened with the key the
// container keeps for it), at the named snapshot when one is given; or the
// display text of the first engine error.
[[nodiscard]] std::expected<std::shared_ptr<core::ApfsVolume>, std::string> open_view(
    const ActiveSession& session, std::uint64_t volume_index, const std::optional<std::string>& snapshot);

}  // namespace vandrel::app
