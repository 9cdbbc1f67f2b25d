#include "vandrel/core/features/verify.h"

#include <algorithm>
#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "vandrel/core/codec/decmpfs.h"
#include "vandrel/core/format/btree.h"
#include "vandrel/core/format/btree_audit.h"
#include "vandrel/core/format/file_extent.h"
#include "vandrel/core/format/xattr_record.h"
#include "vandrel/core/format/file_kind.h"
#include "vandrel/core/volume/volume.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {
namespace {

// Messages of one walk, of every kind: a tree full of bad entries cannot grow
// the report without end. The counts still take every failure.
constexpr std::size_t kMaxLoadMessages = 25;
constexpr std::size_t kMaxWalkMessages = kMaxLoadMessages;
constexpr AuditLimits kWalkLimits{.load_messages = kMaxLoadMessages, .other_messages = kMaxWalkMessages};

std::string joined(const std::vector<std::string>& messages) {
  std::string out;
  for (const std::string& message : messages) {
    if (!out.empty()) out += "; ";
    out += message;
  }
  return out;
}

// What the reads of a volume's files need of records that other records
// name, gathered leaf by leaf and checked once every leaf has been seen:
// extents covering what each data stream records as allocated, and the
// decmpfs attribute of each compressed file.
class RecordAudit {
 public:
  // Records of one file-system tree leaf. Those that do not parse, and
  // inodes of files that their reads refuse, are failures at once.
  void fs_leaf(const BTreeNode& leaf, const BTreeInfo& info, BTreeAudit& walk, const AuditMessage& add) {
    const std::uint64_t leaf_oid = leaf.header().oid;
    const auto fail = [&](const ApfsError& error) {
      ++walk.failed;
      add(fmt::format("Leaf OID {}: {}", leaf_oid, error.message()), kMaxWalkMessages);
    };
    // Reads keep the rest of such a leaf and refuse only lookups that would
    // land among these entries; their keys say nothing, so they are not audited.
    for (const UntrustedRun& run : leaf.untrusted_runs())
      fail(corrupt("{}", describe_untrusted_run(leaf, run)).error());
    for (std::uint32_t index = 0; index < leaf.key_count(); ++index) {
      if (const UntrustedRun* run = leaf.untrusted_run_of(index)) {
        index = run->last;
        continue;
      }
      const auto entry = leaf.entry(index, info);
      if (!entry) {
        ++walk.failed;
        add(fmt::format("Corrupt entry in node OID {}: {}", leaf_oid, entry.error().message()), kMaxWalkMessages);
        continue;
      }
      if (entry->key.size() < 8) continue;
      const auto word = host::load_le<std::uint64_t>(entry->key, 0);
      const std::uint64_t oid = word & kObjectIdMask;
      switch (static_cast<RecordType>(word >> kRecordTypeShift)) {
        case RecordType::inode: {
          const auto inode = InodeRecord::parse(oid, entry->value);
          if (!inode) {
            fail(inode.error());
            break;
          }
          if (file_kind_from_mode(inode->mode) != FileKind::file) break;
          if (auto sound = FileData::check_file_record(*inode); !sound) {
            fail(sound.error());
            break;
          }
          if ((inode->bsd_flags & InodeRecord::kBsdCompressed) != 0) {
            InodeRecord needs;
            needs.inode = inode->inode;
            needs.bsd_flags = inode->bsd_flags;
            compressed_.push_back({leaf_oid, std::move(needs)});
          } else if (inode->dstream) {
            streams_.push_back({leaf_oid, inode->private_id, inode->dstream->alloced_size});
          }
          break;
        }
        case RecordType::xattr: {
          const auto xattr = XattrRecord::parse(entry->key, entry->value);
          if (!xattr) {
            fail(xattr.error());
            break;
          }
          if (xattr->name == kDecmpfsXattrName) with_decmpfs_.insert(oid);
          if (const auto* stream = std::get_if<XattrStream>(&xattr->data)) {
            if (auto sound = FileData::check_stream_within_allocation(xattr->name, stream->dstream); !sound) {
              fail(sound.error());
              break;
            }
            streams_.push_back({leaf_oid, stream->oid, stream->dstream.alloced_size});
          }
          break;
        }
        case RecordType::file_extent:
          if (const auto extent = decode_file_extent(entry->key, entry->value))
            covered_fs_[oid] = host::saturating_add(covered_fs_[oid], extent->length_bytes);
          break;
        default:
          break;
      }
    }
  }

  // Records of one leaf of a sealed volume's file-extent tree.
  void sealed_leaf(const BTreeNode& leaf, const BTreeInfo& info) {
    for (std::uint32_t index = 0; index < leaf.key_count(); ++index) {
      const auto entry = leaf.entry(index, info);
      if (!entry || entry->key.size() < 8) continue;
      const std::uint64_t oid = host::load_le<std::uint64_t>(entry->key, 0) & kObjectIdMask;
      if (const auto extent = decode_sealed_file_extent(entry->key, entry->value))
        covered_sealed_[oid] = host::saturating_add(covered_sealed_[oid], extent->length_bytes);
    }
  }

  // The checks that need every leaf. Each failure names the leaf of the
  // record that needs what is missing.
  void finish(BTreeAudit& walk, const AuditMessage& add) const {
    const auto fail = [&](std::uint64_t leaf_oid, const ApfsError& error) {
      ++walk.failed;
      add(fmt::format("Leaf OID {}: {}", leaf_oid, error.message()), kMaxWalkMessages);
    };
    for (const auto& [leaf_oid, inode] : compressed_) {
      if (auto sound = FileData::check_compression_attribute(inode, with_decmpfs_.contains(inode.inode)); !sound)
        fail(leaf_oid, sound.error());
    }
    for (const Stream& stream : streams_) {
      // A sealed volume's reads take a stream's extents from its own tree
      // when it has any there, else from the file-system tree.
      const auto sealed = covered_sealed_.find(stream.id);
      const auto plain = covered_fs_.find(stream.id);
      const std::uint64_t covered = sealed != covered_sealed_.end() ? sealed->second
                                    : plain != covered_fs_.end()    ? plain->second
                                                                    : 0;
      if (auto sound = FileData::check_extent_coverage(stream.id, covered, stream.allocated); !sound)
        fail(stream.leaf_oid, sound.error());
    }
  }

 private:
  struct Stream {
    std::uint64_t leaf_oid;
    std::uint64_t id;
    std::uint64_t allocated;
  };
  std::vector<std::pair<std::uint64_t, InodeRecord>> compressed_;  // by the leaf that holds each
  std::vector<Stream> streams_;
  std::unordered_set<std::uint64_t> with_decmpfs_;                   // inodes
  std::unordered_map<std::uint64_t, std::uint64_t> covered_fs_;      // bytes by stream
  std::unordered_map<std::uint64_t, std::uint64_t> covered_sealed_;  // bytes by stream
};

// The file-system tree of `volume`, and a sealed volume's file-extent tree
// into the same counts, each node read by the loader the reads use.
BTreeAudit walk_fs_tree(const ApfsVolume& volume) {
  BTreeAudit walk;
  RecordAudit records;
  audit_btree(
      volume.superblock().root_tree_oid, [&volume](std::uint64_t oid) { return volume.tree().load_fs_node(oid); },
      kWalkLimits,
      [&](const BTreeNode& leaf, const BTreeInfo& info, const AuditMessage& add) {
        records.fs_leaf(leaf, info, walk, add);
      },
      walk);
  const ApfsSuperblock& superblock = volume.superblock();
  if (superblock.is_sealed() && superblock.fext_tree_oid != 0) {
    const std::uint64_t xid = volume.xid();
    audit_btree(
        superblock.fext_tree_oid,
        [&volume, xid](std::uint64_t paddr) -> ApfsResult<BTreeNode> {
          BTreeNode node = VANDREL_TRY(volume.tree().read_fs_node(paddr));
          VANDREL_TRY_VOID(check_node_identity(node, paddr, TreeKind::file_extent, xid));
          return node;
        },
        kWalkLimits,
        [&](const BTreeNode& leaf, const BTreeInfo& info, const AuditMessage&) { records.sealed_leaf(leaf, info); },
        walk);
  }
  // With a node lost, records that others name may be lost with it: that
  // node's failure already tells, and blaming the records would mislead.
  if (walk.load_failures == 0) {
    records.finish(walk, [&walk](std::string message, std::size_t limit) {
      if (walk.messages.size() < limit) walk.messages.push_back(std::move(message));
    });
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
  const BTreeAudit walk = walk_fs_tree(volume);
  add_item(
      report, totals,
      {.scope = fmt::format("Volume '{}' FS B-Tree", superblock.name),
       .status = walk.failed > 0 ? "fail" : "pass",
       .blocks_checked = walk.checked,
       .blocks_failed = walk.failed,
       .message = walk.messages.empty() ? fmt::format("{} filesystem B-tree blocks verified ({} files, {} dirs)",
                                                      walk.checked, superblock.num_files, superblock.num_directories)
                                        : joined(walk.messages)});
}

}  // namespace

IntegrityReport verify_container(const ApfsContainer& container) {
  IntegrityReport report;
  Totals totals;
  report.container_uuid = uuid_text(container.superblock().uuid);
  report.latest_xid = container.superblock().xid();

  const auto& checkpoints = container.checkpoints();
  const auto bad = static_cast<std::uint64_t>(
      std::count_if(checkpoints.begin(), checkpoints.end(), [](const CheckpointInfo& c) { return !c.checksum_valid; }));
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

}  // namespace vandrel::core
