#include "vandrel/core/volume/volume_tree.h"

#include <algorithm>

#include "vandrel/core/base/unicode.h"
#include "vandrel/core/volume/apfs_path.h"
#include "vandrel/host/checked.h"
#include "vandrel/host/try.h"

namespace vandrel::core {

ApfsResult<std::vector<RawRecord>> VolumeTree::read_records(std::uint64_t oid, RecordType type) const {
  const BTreeNode root = VANDREL_TRY(load_fs_node(root_tree_oid_));
  return scan_records(root, [this](std::uint64_t child) { return load_fs_node(child); }, oid, type);
}

ApfsResult<InodeRecord> VolumeTree::read_inode(std::uint64_t oid) const {
  // Only the first record counts; it is parsed straight from the node.
  std::optional<ApfsResult<InodeRecord>> first;
  const RecordVisitor keep_first = [&](host::Bytes, host::Bytes value) -> ApfsResult<void> {
    if (!first) first = InodeRecord::parse(oid, value);
    return {};
  };
  const auto finish = [&]() -> ApfsResult<InodeRecord> {
    if (!first) return std::unexpected(ApfsError::path_not_found(fmt::format("inode {}", oid)));
    return *std::move(first);
  };
  std::optional<LeafHint> hint;
  {
    const std::lock_guard lock(node_cache_mutex_);
    hint = inode_leaf_;
  }
  // The remembered leaf answers only when it holds the record. A miss or an
  // error there (a damaged key can misplace a search within the leaf) is
  // asked again from the root, so the answer never depends on what was read
  // before.
  if (hint) {
    if (auto visited = visit_bracketing_leaf(hint->leaf, hint->info, oid, RecordType::inode, keep_first)) {
      if (*visited && first) return finish();
      first.reset();
    }
  }
  const BTreeNode root = VANDREL_TRY(load_fs_node(root_tree_oid_));
  std::optional<BTreeNode> last_leaf;
  std::optional<BTreeNode> last_index;
  if (root.is_leaf()) {
    last_leaf = root;
  } else {
    last_index = root;
  }
  const NodeLoader loader = [&](std::uint64_t child) -> ApfsResult<BTreeNode> {
    BTreeNode node = VANDREL_TRY(load_fs_node(child));
    if (node.is_leaf()) {
      last_leaf = node;
    } else {
      last_index = node;
    }
    return node;
  };
  VANDREL_TRY_VOID(visit_records(root, loader, oid, RecordType::inode, keep_first));
  if (last_leaf && root.info()) {
    const std::lock_guard lock(node_cache_mutex_);
    inode_leaf_ = LeafHint{*std::move(last_leaf), *root.info(), std::move(last_index)};
  }
  return finish();
}

void VolumeTree::read_inodes(std::span<const std::uint64_t> ids, const InodeSink& sink) const {
  std::optional<LeafCursor> cursor;
  std::optional<BTreeNode> parent;
  // The leaf the last read from the root ended in, unless the cursor is on it.
  const auto follow_last_leaf = [&] {
    std::optional<LeafHint> hint;
    {
      const std::lock_guard lock(node_cache_mutex_);
      if (!inode_leaf_ || (cursor && cursor->leaf().address() == inode_leaf_->leaf.address())) return;
      hint = inode_leaf_;
    }
    cursor = LeafCursor::over(std::move(hint->leaf), hint->info);
    parent = std::move(hint->parent);
  };
  // A neighbour of the cursor's leaf, found through the index node above it
  // rather than from the root; it answers only when it holds keys on both
  // sides of the id, as any leaf of the tree then holds its record.
  const auto step_aside = [&](std::uint64_t id) -> std::optional<host::Bytes> {
    if (!cursor || !parent) return std::nullopt;
    const BTreeInfo info = cursor->info();
    const auto child = child_before(*parent, info, id, RecordType::inode);
    if (!child || *child == cursor->leaf().header().oid) return std::nullopt;
    auto leaf = load_fs_node(*child);
    if (!leaf) return std::nullopt;
    auto stepped = LeafCursor::over(*std::move(leaf), info);
    if (!stepped) return std::nullopt;
    const auto value = stepped->find(id, RecordType::inode);
    if (value) cursor = std::move(stepped);
    return value;
  };
  follow_last_leaf();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    // What the leaf and its neighbour do not answer, the root does, as
    // read_inode asks it.
    if (cursor) {
      if (const auto value = cursor->find(ids[i], RecordType::inode)) {
        sink(i, InodeRecord::parse(ids[i], *value));
        continue;
      }
      if (const auto value = step_aside(ids[i])) {
        sink(i, InodeRecord::parse(ids[i], *value));
        continue;
      }
    }
    sink(i, read_inode(ids[i]));
    follow_last_leaf();
  }
}

ApfsResult<std::vector<DirRecord>> VolumeTree::read_dir_records(std::uint64_t oid) const {
  std::vector<DirRecord> out;
  VANDREL_TRY_VOID(visit_dir_records(oid, [&](DirRecord record) { out.push_back(std::move(record)); }));
  return out;
}

ApfsResult<void> VolumeTree::visit_dir_records(std::uint64_t oid, const std::function<void(DirRecord)>& sink) const {
  const BTreeNode root = VANDREL_TRY(load_fs_node(root_tree_oid_));
  const bool hashed = uses_hashed_dir_keys(superblock_.incompatible_features);
  // Each record is parsed straight from its node. One that does not parse is
  // damage: dropping it would hide an entry from listings and lookups alike.
  return visit_records(
      root, [this](std::uint64_t child) { return load_fs_node(child); }, oid, RecordType::dir_record,
      [&](host::Bytes key, host::Bytes value) -> ApfsResult<void> {
        sink(VANDREL_TRY(DirRecord::parse(key, value, hashed)));
        return {};
      });
}

ApfsResult<std::optional<DirRecord>> VolumeTree::find_dir_record(std::uint64_t parent,
                                                                 std::string_view component) const {
  const bool ignore_case = superblock_.is_case_insensitive();
  const auto names = [&](const DirRecord& record) {
    if (record.embedded_nul || !is_usable_name(record.name)) return false;
    return ignore_case ? names_match_ignoring_case(record.name, component) : record.name == component;
  };
  const bool hashed = uses_hashed_dir_keys(superblock_.incompatible_features);
  const std::uint32_t hash = hashed ? dir_name_hash(component, ignore_case) : 0;
  const BTreeNode root = VANDREL_TRY(load_fs_node(root_tree_oid_));
  const std::vector<RawRecord> near = VANDREL_TRY(scan_key_range(
      root, [this](std::uint64_t child) { return load_fs_node(child); },
      [&](host::Bytes key) { return dir_key_order(key, parent, hashed, hash, component); }));
  for (const RawRecord& record : near) {
    auto parsed = DirRecord::parse(record.key, record.value, hashed);
    if (parsed && names(*parsed)) return std::optional<DirRecord>(*std::move(parsed));
  }
  // Lower case is not case folding, and a damaged key can sit out of order:
  // what the seek misses, the whole folder still answers.
  const std::vector<DirRecord> records = VANDREL_TRY(read_dir_records(parent));
  const auto match = std::find_if(records.begin(), records.end(), names);
  if (match == records.end()) return std::optional<DirRecord>();
  return std::optional<DirRecord>(*match);
}

ApfsResult<std::vector<XattrRecord>> VolumeTree::read_xattr_records(std::uint64_t oid) const {
  const std::vector<RawRecord> records = VANDREL_TRY(read_records(oid, RecordType::xattr));
  std::vector<XattrRecord> out;
  out.reserve(records.size());
  // A record that does not parse is damage: dropping it would hide an
  // attribute from details, or read a compressed file as a plain one.
  for (const RawRecord& record : records) out.push_back(VANDREL_TRY(XattrRecord::parse(record.key, record.value)));
  return out;
}

}  // namespace vandrel::core
