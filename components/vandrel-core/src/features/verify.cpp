#include "vandrel/core/features/verify.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <unordered_set>

#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

// Messages of one walk, of every kind: a tree full of bad entries cannot grow
// the report without end. The counts still take every failure.
constexpr std::size_t kMaxLoadMessages = 25;
constexpr std::size_t kMaxWalkMessages = kMaxLoadMessages;

std::string joined(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& message : messages) {
    if (!out.empty()) out += "; ";
    out += message;
  }
  return out;
}

struct TreeWalk {
  std::uint64_t tried = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> messages;
};

// Inodes of plain files in a leaf that their reads refuse (fields that do not
// parse, a size past their allocation): the audit names them too. Entries that do not read
// are left to the reads of those records.
template <typename Add>
void check_leaf_inodes(const BTreeNode& leaf, const BTreeInfo& info, TreeWalk& walk, const Add& add) {
  constexpr std::uint64_t kOidMask = 0x0fffffffffffffff;
  constexpr std::uint64_t kTypeInode = 3;
  for (std::uint32_t index = 0; index < leaf.key_count(); ++index) {
    const auto entry = leaf.entry(index, info);
    if (!entry || entry->key.size() < 8) continue;
    const auto word = host::load_le<std::uint64_t>(entry->key, 0);
    if (word >> 60 != kTypeInode) continue;
    const auto inode = InodeRecord::parse(word & kOidMask, entry->value);
    if (!inode || file_kind_from_mode(inode->mode) != FileKind::file) continue;
    if (auto sound = ApfsVolume::check_file_record(*inode); !sound) {
      ++walk.failed;
      add(fmt::format("Leaf OID {}: {}", leaf.header().oid, sound.error().message()), kMaxWalkMessages);
    }
  }
}

// Depth first in key order over the tree below `root`. Each node is loaded at
// most once: a child reached a second time (a loop or a shared subtree), one
// past the depth cap or past the node budget is counted as a failure and
// named once, so damaged trees end quickly.
void walk_tree(std::uint64_t root, const NodeLoader& load, bool check_inodes, TreeWalk& walk) {
  struct Pending {
    std::uint64_t oid;
    std::uint32_t depth;
  };
  std::vector<Pending> stack{{root, 0}};
  std::unordered_set<std::uint64_t> queued{root};
  std::unordered_set<std::uint64_t> reported;
  std::optional<BTreeInfo> info;
  bool first = true;
  const auto add = [&walk](std::string message, std::size_t limit) {
    if (walk.messages.size() < limit) walk.messages.push_back(std::move(message));
  };
  const auto limit_reached = [&](std::uint64_t oid) {
    ++walk.failed;
    if (reported.insert(oid).second) add(fmt::format("B-tree cycle/depth limit at OID {}", oid), kMaxWalkMessages);
  };
  while (!stack.empty()) {
    const Pending pending = stack.back();
    stack.pop_back();
    if (pending.depth > kMaxTreeDepth) {
      limit_reached(pending.oid);
      continue;
    }
    ++walk.tried;
    auto node = load(pending.oid);
    if (first) {
      first = false;
      if (node) info = node->info();
    }
    if (!node) {
      ++walk.failed;
      add(fmt::format("OID {}: {}", pending.oid, node.error().message()), kMaxLoadMessages);
      continue;
    }
    if (node->is_leaf()) {
      if (info && check_inodes) check_leaf_inodes(*node, *info, walk, add);
      continue;
    }
    if (node->key_count() == 0 || !info) continue;
    for (std::uint32_t index = node->key_count(); index-- > 0;) {
      auto entry = node->entry(index, *info);
      if (!entry) {
        ++walk.failed;
        add(fmt::format("Corrupt entry in node OID {}: {}", pending.oid, entry.error().message()), kMaxWalkMessages);
        continue;
      }
      if (entry->value.size() < 8) {
        ++walk.failed;
        add(fmt::format("Truncated index pointer in node OID {}", pending.oid), kMaxWalkMessages);
        continue;
      }
      const std::uint64_t child = host::load_le<std::uint64_t>(entry->value, 0);
      if (queued.size() >= kMaxWalkNodes || !queued.insert(child).second) {
        limit_reached(child);
        continue;
      }
      stack.push_back({child, pending.depth + 1});
    }
  }
}

// The file-system tree of `volume`, and a sealed volume's file-extent tree
// into the same counts, each node read by the loader the reads use.
TreeWalk walk_fs_tree(const ApfsVolume& volume) {
  TreeWalk walk;
  walk_tree(volume.superblock().root_tree_oid, [&volume](std::uint64_t oid) { return volume.load_fs_node(oid); },
            true, walk);
  const ApfsSuperblock& superblock = volume.superblock();
  if (superblock.is_sealed() && superblock.fext_tree_oid != 0) {
    const std::uint64_t xid = volume.xid();
    walk_tree(
        superblock.fext_tree_oid,
        [&volume, xid](std::uint64_t paddr) -> ApfsResult<BTreeNode> {
          BTreeNode node = VANDREL_TRY(volume.read_fs_node(paddr));
          VANDREL_TRY_VOID(check_node_identity(node, paddr, TreeKind::file_extent, xid));
          return node;
        },
        false, walk);
  }
  return walk;
}

struct Totals {
  std::uint64_t checked = 0;
  std::uint64_t failed = 0;
};

void add_item(IntegrityReport& report, Totals& totals, IntegrityCheckItem item, bool counts_checked = true) {
  if (counts_checked) totals.checked += item.blocks_checked;
  totals.failed += item.blocks_failed;
  report.checks.push_back(std::move(item));
}

void verify_volume(const ApfsContainer& container, std::size_t index, IntegrityReport& report, Totals& totals) {
  const ApfsSuperblock& superblock = container.volumes()[index].superblock;
  auto view = container.open_volume(index);
  if (!view) {
    // Counted as a failure but not as a block checked: nothing was read.
    add_item(report, totals,
             {.scope = fmt::format("Volume #{} ({})", index, superblock.name),
              .status = "fail",
              .blocks_checked = 1,
              .blocks_failed = 1,
              .message = "Could not open volume OMAP"},
             false);
    return;
  }
  const ApfsVolume& volume = **view;
  const OmapAudit audit = volume.omap().audit();
  add_item(report, totals,
           {.scope = fmt::format("Volume '{}' OMAP", superblock.name),
            .status = audit.failed > 0 ? "fail" : "pass",
            .blocks_checked = audit.checked,
            .blocks_failed = audit.failed,
            .message = audit.messages.empty() ? fmt::format("{} volume OMAP blocks verified", audit.checked)
                                              : joined(audit.messages)});
  if (volume.is_locked()) {
    add_item(report, totals,
             {.scope = fmt::format("Volume '{}' FS Tree", superblock.name),
              .status = "locked",
              .blocks_checked = 0,
              .blocks_failed = 0,
              .message = "Volume is encrypted and locked \u2014 unlock to verify file system tree"});
    return;
  }
  const TreeWalk walk = walk_fs_tree(volume);
  add_item(report, totals,
           {.scope = fmt::format("Volume '{}' FS B-Tree", superblock.name),
            .status = walk.failed > 0 ? "fail" : "pass",
            .blocks_checked = walk.tried,
            .blocks_failed = walk.failed,
            .message = walk.messages.empty()
                           ? fmt::format("{} filesystem B-tree blocks verified ({} files, {} dirs)", walk.tried,
                                         superblock.num_files, superblock.num_directories)
                           : joined(walk.messages)});
}

}  // namespace

IntegrityReport verify_container(const ApfsContainer& container) {
  IntegrityReport report;
  Totals totals;
  report.container_uuid = uuid_text(container.superblock().uuid);
  report.latest_xid = container.superblock().xid();

  const auto& checkpoints = container.checkpoints();
  const auto bad = static_cast<std::uint64_t>(std::count_if(
      checkpoints.begin(), checkpoints.end(), [](const CheckpointInfo& c) { return !c.checksum_valid; }));
  add_item(report, totals,
           {.scope = "Container Checkpoints (NXSB Ring)",
            .status = bad > 0 ? "warn" : "pass",
            .blocks_checked = checkpoints.size(),
            .blocks_failed = bad,
            .message = fmt::format("Latest valid XID {} across {} checkpoint(s) ({} failed checksum)",
                                   report.latest_xid, checkpoints.size(), bad)});
  // Newer copies whose object map did not open: the container is shown as it
  // was at an older transaction, and the user has to know.
  for (const CheckpointFailure& skipped : container.skipped_checkpoints()) {
    add_item(report, totals,
             {.scope = fmt::format("Container Checkpoint XID {}", skipped.xid),
              .status = "fail",
              .blocks_checked = 1,
              .blocks_failed = 1,
              .message = fmt::format("Checkpoint at block {} could not be used: {}; opened at XID {} instead",
                                     skipped.block_paddr, skipped.error.message(), report.latest_xid)});
  }

  const OmapAudit audit = container.omap()->audit();
  add_item(report, totals,
           {.scope = "Container Object Map (OMAP)",
            .status = audit.failed > 0 ? "fail" : "pass",
            .blocks_checked = audit.checked,
            .blocks_failed = audit.failed,
            .message = audit.messages.empty()
                           ? fmt::format("All {} OMAP B-tree blocks passed Fletcher-64 verification", audit.checked)
                           : joined(audit.messages)});

  // The superblock's slots, not only the volumes the open kept: a volume
  // whose superblock did not load must show up here as a failure.
  const auto& volumes = container.volumes();
  std::size_t next = 0;
  for (const std::uint64_t oid : container.superblock().volume_oids) {
    if (next < volumes.size() && volumes[next].oid == oid) {
      verify_volume(container, next, report, totals);
      ++next;
      continue;
    }
    const auto lost = container.read_volume_superblock(oid);
    add_item(report, totals,
             {.scope = fmt::format("Volume OID {}", oid),
              .status = "fail",
              .blocks_checked = 1,
              .blocks_failed = 1,
              .message = fmt::format("Volume superblock could not be loaded: {}",
                                     lost ? std::string("it loads now, but did not when the container was opened")
                                          : lost.error().message())},
             false);
  }

  report.total_blocks_checked = totals.checked;
  report.total_blocks_failed = totals.failed;
  report.healthy = totals.failed == 0;
  return report;
}

nlohmann::ordered_json json_of(const IntegrityCheckItem& item) {
  return nlohmann::ordered_json{{"scope", item.scope},
                                {"status", item.status},
                                {"blocksChecked", item.blocks_checked},
                                {"blocksFailed", item.blocks_failed},
                                {"message", item.message}};
}

nlohmann::ordered_json json_of(const IntegrityReport& report) {
  nlohmann::ordered_json checks = nlohmann::ordered_json::array();
  for (const IntegrityCheckItem& item : report.checks) checks.push_back(json_of(item));
  return nlohmann::ordered_json{{"healthy", report.healthy},
                                {"containerUuid", report.container_uuid},
                                {"latestXid", report.latest_xid},
                                {"totalBlocksChecked", report.total_blocks_checked},
                                {"totalBlocksFailed", report.total_blocks_failed},
                                {"checks", std::move(checks)}};
}

}  // namespace vandrel::core
