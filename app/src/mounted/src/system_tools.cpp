/*
 * Asks the system's diskutil tool, through a passed-in runner, to list a mounted volume's APFS
 * snapshots and to verify its volumes, and turns the tool's plist output and exit status into core
 * records. The session methods at the end pass block::run_system_tool and the session's own
 * volumes. Snapshot listing gives an empty list on any failure instead of an error. Verification
 * adds one check item per volume with a device identifier, or a single "warn" item when there are
 * none, then sums the totals.
 */
#include "system_tools.h"

#include <fmt/format.h>

#include "vandrel/block/plist.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/utf8.h"

namespace vandrel::app {
namespace internal {
namespace {

// The last line of the tool's report that is not blank, trimmed.
std::string last_report_line(const std::string& out) {
  // The tool's output is repaired to valid UTF-8 first, so the returned line is always valid text.
  const std::string text = host::to_valid_utf8(out);
  std::size_t end = text.size();
  // The scan runs backwards one line at a time. For "Checking\nOK\r\n\n" it passes two empty
  // lines, then takes "OK\r", which becomes "OK". If every line is blank, the fixed text is
  // returned.
  while (end > 0) {
    // `end` is above 0 here, so `end - 1` cannot wrap around.
    const std::size_t start = text.rfind('\n', end - 1);
    const std::size_t from = start == std::string::npos ? 0 : start + 1;
    std::string_view line = std::string_view(text).substr(from, end - from);
    if (line.ends_with('\r')) line.remove_suffix(1);
    const std::string_view trimmed = host::trim_white_space(line);
    if (!trimmed.empty()) return std::string(trimmed);
    if (start == std::string::npos) break;
    end = start;
  }
  return "Verification complete";
}

}  // namespace

std::vector<core::SnapshotInfo> list_tool_snapshots(const block::ToolRunner& run,
                                                    const std::string& device_identifier) {
  std::vector<core::SnapshotInfo> out;
  const block::ToolResult result = run(block::ToolRequest{
      .path = std::string(block::kDiskutilPath), .args = {"apfs", "listSnapshots", "-plist", device_identifier}});
  // A tool that could not run, or that failed, gives no snapshots instead of an error.
  if (!result || !result->success()) return out;
  const auto root = block::parse_xml_plist(host::as_bytes(result->out));
  if (!root) return out;
  const block::PlistDict* dict = root->as_dict();
  const block::PlistValue* snapshots = dict ? dict->find("Snapshots") : nullptr;
  const block::PlistArray* array = snapshots ? snapshots->as_array() : nullptr;
  if (array == nullptr) return out;
  // Entries that are not dictionaries are skipped. A missing or mistyped field keeps its default:
  // an empty name, an xid of 0, or dataless false.
  for (const block::PlistValue& element : *array) {
    const block::PlistDict* snapshot = element.as_dict();
    if (snapshot == nullptr) continue;
    core::SnapshotInfo info;
    const block::PlistValue* name = snapshot->find("SnapshotName");
    if (name && name->as_string()) info.name = *name->as_string();
    const block::PlistValue* xid = snapshot->find("SnapshotXID");
    if (xid) info.xid = xid->as_uint().value_or(0);
    const block::PlistValue* dataless = snapshot->find("Dataless");
    if (dataless) info.dataless = dataless->as_bool().value_or(false);
    out.push_back(std::move(info));
  }
  return out;
}

core::IntegrityReport verify_with_tool(const block::ToolRunner& run, const std::string& container_uuid,
                                       const std::vector<MountedVolumeEntry>& volumes) {
  core::IntegrityReport report;
  report.container_uuid = container_uuid;
  for (const MountedVolumeEntry& volume : volumes) {
    // A volume with no device identifier cannot be named to the tool, so it adds no item.
    if (volume.device_identifier.empty()) continue;
    const block::ToolResult result = run(block::ToolRequest{.path = std::string(block::kDiskutilPath),
                                                            .args = {"verifyVolume", volume.device_identifier}});
    // The tool did not start: a "warn" item that counts no blocks, so it cannot make the report
    // unhealthy.
    if (!result) {
      report.checks.push_back(core::IntegrityCheckItem{
          .scope = fmt::format("Volume {}", volume.name),
          .status = "warn",
          .blocks_checked = 0,
          .blocks_failed = 0,
          .message = fmt::format("Could not invoke diskutil verifyVolume: {}", result.error())});
      continue;
    }
    const bool passed = result->success();
    // Each volume counts as one "block", so the totals count volumes checked and volumes whose
    // tool run failed.
    report.checks.push_back(core::IntegrityCheckItem{.scope = fmt::format("macOS APFS Verify ({})", volume.name),
                                                     .status = passed ? "pass" : "fail",
                                                     .blocks_checked = 1,
                                                     .blocks_failed = passed ? 0u : 1u,
                                                     .message = last_report_line(result->out)});
  }
  if (report.checks.empty()) {
    // Nothing was checked: say so, never "pass".
    report.checks.push_back(core::IntegrityCheckItem{
        .scope = "Mounted APFS Volume",
        .status = "warn",
        .blocks_checked = 0,
        .blocks_failed = 0,
        .message = "Mounted volume is accessible read-only. Open a raw .dmg/.img or run with elevated raw disk "
                   "access for block-level Fletcher-64 inspection."});
  }
  for (const core::IntegrityCheckItem& item : report.checks) {
    report.total_blocks_checked += item.blocks_checked;
    report.total_blocks_failed += item.blocks_failed;
  }
  // A report with only "warn" items is still healthy, since they fail no blocks.
  report.healthy = report.total_blocks_failed == 0;
  return report;
}

}  // namespace internal

std::expected<std::vector<core::SnapshotInfo>, std::string> MountedApfsSession::list_snapshots(
    std::uint64_t index) const {
  if (index >= volumes_.size()) return std::unexpected(fmt::format("Volume index {} not found", index));
  // No device identifier means no snapshots can be asked for; this is an empty list, not an error.
  if (volumes_[index].device_identifier.empty()) return std::vector<core::SnapshotInfo>{};
  return internal::list_tool_snapshots(block::run_system_tool, volumes_[index].device_identifier);
}

core::IntegrityReport MountedApfsSession::verify_integrity() const {
  return internal::verify_with_tool(block::run_system_tool, container_uuid_, volumes_);
}

}  // namespace vandrel::app
