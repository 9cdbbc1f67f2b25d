#pragma once

#include <optional>

#include "command_table.h"
#include "vandrel/app/overlay/safe_overlay.h"

namespace vandrel::app {

// An overlay's summary in the overlay's own JSON form; null when there is none.
[[nodiscard]] inline Json overlay_json(const std::optional<OverlaySummary>& summary) {
  return Json::parse(overlay_summary_json(summary));
}

}  // namespace vandrel::app
