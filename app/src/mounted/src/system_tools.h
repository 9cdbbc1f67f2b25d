#pragma once

#include <string>
#include <vector>

#include "vandrel/app/mounted/mounted_session.h"
#include "vandrel/block/disk_tools.h"

namespace vandrel::app::internal {

// The system disk tool's snapshot list of one volume (by its device
// identifier); empty when the tool cannot run, fails or prints anything but
// a property list with a "Snapshots" array. Kept in the tool's order.
[[nodiscard]] std::vector<core::SnapshotInfo> list_tool_snapshots(const block::ToolRunner& run,
                                                                  const std::string& device_identifier);

// The system disk tool's check of every volume with a device identifier.
[[nodiscard]] core::IntegrityReport verify_with_tool(const block::ToolRunner& run, const std::string& container_uuid,
                                                     const std::vector<MountedVolumeEntry>& volumes);

}  // namespace vandrel::app::internal
