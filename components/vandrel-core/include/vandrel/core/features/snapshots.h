#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vandrel/core/base/error.h"
#include "vandrel/core/volume/volume.h"

namespace vandrel::core {

// One snapshot of a volume, from its snapshot metadata record.
struct SnapshotInfo {
  std::string name;
  std::uint64_t xid = 0;
  std::uint64_t extentref_tree_oid = 0;
  std::uint64_t sblock_oid = 0;
  std::optional<std::string> create_time_iso;
  std::optional<std::string> change_time_iso;
  bool dataless = false;

  friend bool operator==(const SnapshotInfo&, const SnapshotInfo&) = default;
};

// Nodes one walk of a snapshot metadata tree may load. A volume keeps at most
// a few hundred snapshots (two records each), far below this; the cap bounds
// what a damaged tree can ask for.
inline constexpr std::uint64_t kMaxSnapshotTreeNodes = 65536;

// The volume's snapshots, newest first (equal transaction ids keep the tree's
// order). Never fails: a missing tree, an unreadable, damaged or locked node,
// a node reached twice, or a tree too deep or too large all give an empty
// list; a record too short to parse is left out alone.
[[nodiscard]] std::vector<SnapshotInfo> list_snapshots(const ApfsVolume& volume);

// A view of the volume as it was at the snapshot named exactly `name` (bytes,
// case and blanks as given), or PathNotFound "Snapshot '{name}'". The view
// reads at the snapshot's transaction id with the snapshot's own superblock
// when that block checks out as a superblock of this volume, else with the
// live one.
[[nodiscard]] ApfsResult<std::shared_ptr<ApfsVolume>> at_snapshot(const ApfsVolume& volume, std::string_view name);

}  // namespace vandrel::core
