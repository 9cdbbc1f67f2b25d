#include "vandrel/core/features/snapshots.h"

#include <algorithm>

#include "vandrel/core/base/time_text.h"
#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/checksum.h"
#include "vandrel/core/format/object_header.h"
#include "vandrel/core/format/omap.h"
#include "vandrel/core/format/snapshot_record.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

// The object type of a volume superblock.
constexpr std::uint32_t kObjectTypeFs = 0x0d;

// Every entry of every node of a physically addressed tree, depth first in
// key order. Each block is read once: a block reached again (a loop, or a
// subtree two parents share) ends the walk with an error, as do the depth
// limit and the node budget, so a damaged tree costs at most linear work.
class SnapshotTreeWalk {
 public:
  SnapshotTreeWalk(const ApfsVolume& volume, const BTreeInfo& info) : volume_(volume), info_(info) {
    state_.budget = kMaxSnapshotTreeNodes;
  }

  [[nodiscard]] ApfsResult<std::vector<SnapshotMetaRecord>> run(const BTreeNode& root) {
    state_.visited_blocks.insert(root.address());
    state_.loads = 1;
    VANDREL_TRY_VOID(visit(root, 0));
    return std::move(found_);
  }

 private:
  [[nodiscard]] ApfsResult<void> visit(const BTreeNode& node, std::uint32_t depth) {
    if (depth > kMaxTreeDepth) return corrupt("B-tree depth exceeded safety limit (32)");
    for (std::uint32_t index = 0; index < node.key_count(); ++index) {
      const BTreeEntry entry = VANDREL_TRY(node.entry(index, info_));
      if (node.is_leaf()) {
        keep_if_snapshot(entry);
        continue;
      }
      if (entry.value.size() < 8) return corrupt("B-tree index value shorter than 8 bytes");
      const std::uint64_t child_address = host::load_le<std::uint64_t>(entry.value, 0);
      if (!state_.visited_blocks.insert(child_address))
        return corrupt("B-tree block {:#x} is reached twice (loop or shared subtree)", child_address);
      if (++state_.loads > state_.budget) return corrupt("B-tree walk exceeded its budget of {} nodes", state_.budget);
      const BTreeNode child = VANDREL_TRY(volume_.tree().read_fs_node(child_address));
      VANDREL_TRY_VOID(visit(child, depth + 1));
    }
    return {};
  }

  void keep_if_snapshot(const BTreeEntry& entry) {
    if (entry.key.size() < 8) return;
    const std::uint64_t word = host::load_le<std::uint64_t>(entry.key, 0);
    if ((word >> kRecordTypeShift) != std::to_underlying(RecordType::snapshot_metadata)) return;
    auto record = SnapshotMetaRecord::parse(entry.key, entry.value);
    if (record) found_.push_back(*std::move(record));
  }

  const ApfsVolume& volume_;
  const BTreeInfo& info_;
  WalkState state_;
  std::vector<SnapshotMetaRecord> found_;
};

ApfsResult<std::vector<SnapshotMetaRecord>> read_snapshot_records(const ApfsVolume& volume) {
  const std::uint64_t root_address = volume.superblock().snap_meta_tree_oid;
  if (root_address == 0) return std::vector<SnapshotMetaRecord>{};
  const BTreeNode root = VANDREL_TRY(volume.tree().read_fs_node(root_address));
  if (!root.is_root() || !root.info()) return corrupt("snapshot metadata tree root missing btree_info_t");
  const BTreeInfo info = *root.info();
  return SnapshotTreeWalk(volume, info).run(root);
}

// The superblock stored for a snapshot, when its block reads, checks out and
// is a superblock of this very volume. A block of another kind or of another
// volume (a damaged or stale address) would send the view into a foreign
// tree, so the caller then keeps the live superblock.
std::optional<ApfsSuperblock> read_snapshot_superblock(const ApfsVolume& volume, std::uint64_t address) {
  if (address == 0) return std::nullopt;
  const auto block = read_metadata_block(*volume.reader(), address, volume.block_size());
  if (!block || !block_checksum_valid(*block)) return std::nullopt;
  auto superblock = ApfsSuperblock::parse(*block);
  if (!superblock || (superblock->header.type & kObjectTypeMask) != kObjectTypeFs ||
      superblock->uuid != volume.superblock().uuid)
    return std::nullopt;
  return *std::move(superblock);
}

}  // namespace

std::vector<SnapshotInfo> list_snapshots(const ApfsVolume& volume) {
  auto records = read_snapshot_records(volume);
  if (!records) return {};
  std::vector<SnapshotInfo> snapshots;
  snapshots.reserve(records->size());
  for (SnapshotMetaRecord& record : *records) {
    snapshots.push_back(SnapshotInfo{.name = std::move(record.name),
                                     .xid = record.xid,
                                     .extentref_tree_oid = record.extentref_tree_oid,
                                     .sblock_oid = record.sblock_oid,
                                     .create_time_iso = ns_to_iso(record.create_time),
                                     .change_time_iso = ns_to_iso(record.change_time),
                                     .dataless = (record.flags & SnapshotMetaRecord::kFlagDataless) != 0});
  }
  std::stable_sort(snapshots.begin(), snapshots.end(),
                   [](const SnapshotInfo& a, const SnapshotInfo& b) { return a.xid > b.xid; });
  return snapshots;
}

ApfsResult<std::shared_ptr<ApfsVolume>> at_snapshot(const ApfsVolume& volume, std::string_view name) {
  // The snapshot the newest-first listing would give first: the highest
  // transaction among those of that name, the earliest in the tree on a tie.
  // Picked from the records directly, as a drive over a snapshot opens one on
  // every request and needs neither the times' texts nor the sorted list.
  const auto records = read_snapshot_records(volume);
  const SnapshotMetaRecord* found = nullptr;
  if (records) {
    for (const SnapshotMetaRecord& record : *records)
      if (record.name == name && (found == nullptr || record.xid > found->xid)) found = &record;
  }
  if (found == nullptr) return std::unexpected(ApfsError::path_not_found(fmt::format("Snapshot '{}'", name)));
  return volume.snapshot_view(ApfsVolume::SnapshotMark{.name = found->name, .xid = found->xid},
                              read_snapshot_superblock(volume, found->sblock_oid));
}

}  // namespace vandrel::core
