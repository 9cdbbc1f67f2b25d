/*
 * Tests the walks over a file-system tree: scan_records gathering one object's records of one type
 * across leaves, and the errors and guards that end a walk. The guards cover short or missing
 * children, loops, shared subtrees, depth and budget. Other tests show how keys out of order fail
 * only the lookups that fall among them, and how visit_bracketing_leaf, scan_records_in_doubt and
 * LeafCursor agree with the walk. Trees are maps from virtual id to block with node 1 as root,
 * read through a loader that counts requests so tests can bound a walk's reads. The record types
 * used here are 3 inode, 4 xattr, 8 file extent and 9 directory record.
 */
#include "vandrel/core/format/btree.h"
#include "vandrel/testing/failure.h"

#include <gtest/gtest.h>

#include <map>

#include "node_builder.h"

namespace vandrel::core {
namespace {

using test::Buffer;
using test::build_node;
using test::bytes_of;
using test::fs_key;
using test::NodeSpec;

constexpr std::uint16_t kRoot = BTreeNode::kFlagRoot;
constexpr std::uint16_t kLeaf = BTreeNode::kFlagLeaf;
// Given to every root built here, since a walk refuses a root without info.
const BTreeInfo kFsInfo{.flags = 0, .node_size = 4096};

// Nodes by virtual object id, loaded through a counting loader.
struct Tree {
  std::map<std::uint64_t, Buffer> nodes;
  // Mutable so that the const loader can count.
  mutable std::uint64_t loads = 0;

  // The lambda captures this, so the Tree must outlive the loader. A missing id fails as
  // object_not_found, and each node is parsed with checksum checking at an address equal to its
  // id, so errors name blocks by id.
  NodeLoader loader() const {
    return [this](std::uint64_t oid) -> ApfsResult<BTreeNode> {
      ++loads;
      const auto found = nodes.find(oid);
      if (found == nodes.end()) return std::unexpected(ApfsError::object_not_found(oid, 1));
      return BTreeNode::parse(found->second, oid, true);
    };
  }
  BTreeNode root() const { return *BTreeNode::parse(nodes.at(1), 1, true); }
};

// The tag byte goes into the key as well as the value, so records of the same object and type stay
// distinct keys and results can be told apart by value.
std::pair<Buffer, Buffer> record(std::uint64_t oid, std::uint8_t type, std::uint8_t tag) {
  return {fs_key(oid, type, Buffer{std::byte{tag}}), Buffer{std::byte{tag}}};
}
// An index entry: the first key of the child, and the child's id as its value.
std::pair<Buffer, Buffer> child(std::uint64_t oid, std::uint8_t type, std::uint64_t child_oid) {
  return {fs_key(oid, type), bytes_of({child_oid})};
}

// The root's separators are (1,3)→10, (20,9)→11 and (30,3)→12. Object 20's directory records end
// leaf 10 (tag 3) and start leaf 11 (tag 4), so only those two leaves are loaded and both records
// come back in order. Leaf 12 starts at (30,3), past the target, and the root is passed in rather
// than loaded.
TEST(ScanRecords, CollectsMatchesAcrossLeaves) {
  Tree tree;
  tree.nodes[1] = build_node(NodeSpec{.oid = 1,
                                      .flags = kRoot,
                                      .level = 1,
                                      .entries = {child(1, 3, 10), child(20, 9, 11), child(30, 3, 12)},
                                      .info = kFsInfo});
  tree.nodes[10] =
      build_node(NodeSpec{.oid = 10, .flags = kLeaf, .entries = {record(1, 3, 1), record(20, 3, 2), record(20, 9, 3)}});
  tree.nodes[11] = build_node(NodeSpec{.oid = 11, .flags = kLeaf, .entries = {record(20, 9, 4), record(21, 3, 5)}});
  tree.nodes[12] = build_node(NodeSpec{.oid = 12, .flags = kLeaf, .entries = {record(30, 3, 6)}});
  const auto records = scan_records(tree.root(), tree.loader(), 20, RecordType::dir_record);
  ASSERT_TRUE(records) << records.error().message();
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].value, Buffer{std::byte{3}});
  EXPECT_EQ((*records)[1].value, Buffer{std::byte{4}});
  EXPECT_EQ(tree.loads, 2u);  // the third leaf starts after the target
  EXPECT_TRUE(scan_records(tree.root(), tree.loader(), 25, RecordType::inode)->empty());
}

// Each damage fails the walk with its cause rather than skipping the branch: a 4-byte child value,
// a child id the loader lacks (its error comes through unchanged), and a leaf root with no info.
TEST(ScanRecords, ErrorsEndTheWalk) {
  Tree tree;
  tree.nodes[1] = build_node(
      NodeSpec{.oid = 1, .flags = kRoot, .level = 1, .entries = {{fs_key(1, 3), Buffer(4)}}, .info = kFsInfo});
  EXPECT_EQ(testing::failure_of(scan_records(tree.root(), tree.loader(), 1, RecordType::inode)).text,
            "B-tree index value shorter than 8 bytes");
  tree.nodes[1] =
      build_node(NodeSpec{.oid = 1, .flags = kRoot, .level = 1, .entries = {child(1, 3, 99)}, .info = kFsInfo});
  EXPECT_EQ(testing::failure_of(scan_records(tree.root(), tree.loader(), 1, RecordType::inode)),
            ApfsError::object_not_found(99, 1));
  tree.nodes[1] = build_node(NodeSpec{.oid = 1, .flags = kLeaf, .entries = {record(1, 3, 1)}});
  EXPECT_EQ(testing::failure_of(scan_records(tree.root(), tree.loader(), 1, RecordType::inode)).text,
            "B-tree root missing btree_info_t");
}

TEST(ScanRecords, LoopsAndSharedSubtreesEndInLinearTime) {
  // A child that points back at the root.
  Tree loop;
  loop.nodes[1] =
      build_node(NodeSpec{.oid = 1, .flags = kRoot, .level = 2, .entries = {child(1, 3, 2)}, .info = kFsInfo});
  // Node 2 leads back to node 1, which is caught by its id.
  loop.nodes[2] = build_node(NodeSpec{.oid = 2, .level = 1, .entries = {child(1, 3, 1)}});
  EXPECT_EQ(testing::failure_of(scan_records(loop.root(), loop.loader(), 1, RecordType::inode)).text,
            "B-tree node 0x1 is reached twice (loop or shared subtree)");

  // Forty levels, each node with 100 entries that all lead to the next node:
  // without the visited set this is 100^40 loads.
  Tree dag;
  for (std::uint64_t level = 0; level < 40; ++level) {
    NodeSpec spec{.oid = level + 1,
                  .flags = static_cast<std::uint16_t>(level == 0 ? kRoot : 0),
                  .level = static_cast<std::uint16_t>(40 - level),
                  .info = kFsInfo};
    // All 100 keys are (7,3), so every entry brackets the target and leads to the next node.
    for (int i = 0; i < 100; ++i) spec.entries.push_back(child(7, 3, level + 2));
    dag.nodes[level + 1] = build_node(spec);
  }
  const auto result = scan_records(dag.root(), dag.loader(), 7, RecordType::inode);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ApfsErrorKind::invalid_structure);
  // Remembering visited nodes keeps the walk to at most one load per node.
  EXPECT_LE(dag.loads, 40u);

  // Distinct virtual ids that all resolve to one block (a damaged object
  // map): caught by the block, not the id.
  const Buffer fan = [] {
    NodeSpec spec{.oid = 5, .level = 1};
    for (std::uint64_t i = 0; i < 100; ++i) spec.entries.push_back(child(7, 3, 1000 + i));
    return build_node(spec);
  }();
  NodeSpec fan_root{.oid = 1, .flags = kRoot, .level = 2, .info = kFsInfo};
  for (std::uint64_t i = 0; i < 100; ++i) fan_root.entries.push_back(child(7, 3, 100 + i));
  std::uint64_t fan_loads = 0;
  // Every id yields the same block at address 5, so no id repeats but the block does.
  const NodeLoader same_block = [&](std::uint64_t) -> ApfsResult<BTreeNode> {
    ++fan_loads;
    return BTreeNode::parse(fan, 5, true);
  };
  const BTreeNode fan_top = *BTreeNode::parse(build_node(fan_root), 1, true);
  EXPECT_EQ(testing::failure_of(scan_records(fan_top, same_block, 7, RecordType::inode)).text,
            "B-tree block 0x5 is reached twice (loop or shared subtree)");
  EXPECT_LE(fan_loads, 3u);

  // A chain deeper than 32 levels of distinct nodes hits the depth cap.
  Tree deep;
  // Forty distinct nodes in a chain. The last points at id 41, which is absent, so the depth error
  // shows the cap is hit first.
  for (std::uint64_t level = 0; level < 40; ++level)
    deep.nodes[level + 1] = build_node(NodeSpec{.oid = level + 1,
                                                .flags = static_cast<std::uint16_t>(level == 0 ? kRoot : 0),
                                                .level = 1,
                                                .entries = {child(7, 3, level + 2)},
                                                .info = kFsInfo});
  EXPECT_EQ(testing::failure_of(scan_records(deep.root(), deep.loader(), 7, RecordType::inode)).text,
            "B-tree depth exceeded safety limit (32)");
}

TEST(ScanRecords, KeysOutOfOrderFailOnlyTheLookupsThatLandAmongThem) {
  // A leaf whose fifth entry carries an earlier key: what it really holds is
  // unknown, so anything between (2, 8) and (3, 3) may be hidden there.
  Tree tree;
  // Entry 4 carries (1,9) between (2,8) and (3,3), so it alone forms the run 4 to 4. Entries built
  // with fs_key and no tag are whole inode keys.
  tree.nodes[1] = build_node(NodeSpec{.oid = 1,
                                      .flags = kRoot | kLeaf,
                                      .entries = {{fs_key(1, 3), Buffer{std::byte{1}}},
                                                  {fs_key(2, 3), Buffer{std::byte{2}}},
                                                  record(2, 4, 3),
                                                  record(2, 8, 4),
                                                  record(1, 9, 5),
                                                  {fs_key(3, 3), Buffer{std::byte{6}}},
                                                  record(3, 8, 7),
                                                  {fs_key(4, 3), Buffer{std::byte{8}}}},
                                      .info = kFsInfo});
  BTreeNode root = tree.root();
  ASSERT_TRUE(check_fs_key_order(root));
  // Only lookups whose keys could fall in the run's span get this doubt: object 2's directory
  // records and later extents do. Object 1's directory record lies before the span, and object 3's
  // xattr after (3,3).
  const std::string doubt =
      "B-tree node at block 0x1 has keys out of order at entries 4 to 4, where the records sought may lie";
  const struct {
    std::uint64_t oid;
    RecordType type;
    std::vector<std::uint8_t> values;  // empty with `error`
    bool error;
  } cases[] = {
      {1, RecordType::inode, {1}, false},       {2, RecordType::xattr, {3}, false},
      {3, RecordType::inode, {6}, false},  // the inode key after the run is its whole key
      {3, RecordType::file_extent, {7}, false}, {4, RecordType::inode, {8}, false},
      {1, RecordType::dir_record, {}, false},  // the key the damaged entry carries gives no record
      {2, RecordType::file_extent, {}, true},  // a later extent of object 2 may be hidden
      {2, RecordType::dir_record, {}, true},    {3, RecordType::xattr, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("object {} type {}", c.oid, std::to_underlying(c.type)));
    std::vector<std::uint8_t> from_root;
    const auto records = scan_records(root, tree.loader(), c.oid, c.type);
    if (c.error) {
      EXPECT_EQ(testing::failure_of(records).text, doubt);
    } else {
      ASSERT_TRUE(records) << records.error().message();
      for (const RawRecord& r : *records) from_root.push_back(std::to_integer<std::uint8_t>(r.value[0]));
      EXPECT_EQ(from_root, c.values);
    }
    // The leaf as a remembered hint gives the same answer as the walk.
    std::vector<std::uint8_t> from_hint;
    const auto hinted = visit_bracketing_leaf(root, kFsInfo, c.oid, c.type, [&](host::Bytes, host::Bytes value) {
      from_hint.push_back(std::to_integer<std::uint8_t>(value[0]));
      return ApfsResult<void>();
    });
    // The outer result says whether the leaf could be searched at all. When it could, the inner
    // one fails exactly where the walk reports doubt and otherwise yields the same values.
    if (hinted) {
      EXPECT_EQ(hinted->has_value(), !c.error);
      EXPECT_EQ(from_hint, from_root);
    }
    // A caller that can judge what it got has the trusted records and the doubt.
    const auto partial = scan_records_in_doubt(root, tree.loader(), c.oid, c.type);
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->doubt.has_value(), c.error);
    if (c.error) {
      EXPECT_EQ(partial->doubt->text, doubt);
    }
  }
  // For object 2's extents, the trusted record at (2,8), tag 4, still comes back beside the doubt.
  const auto partial = scan_records_in_doubt(root, tree.loader(), 2, RecordType::file_extent);
  ASSERT_EQ(partial->records.size(), 1u);
  EXPECT_EQ(partial->records[0].value, Buffer{std::byte{4}});
}

// Stepping along a leaf answers every target as the search of the whole
// leaf does, whatever order the targets come in.
TEST(LeafCursor, AnswersAsTheBracketingLeafDoes) {
  Tree tree;
  tree.nodes[10] = build_node(NodeSpec{.oid = 10,
                                       .flags = kLeaf,
                                       .entries = {record(1, 3, 1), record(2, 3, 2), record(2, 4, 3), record(4, 3, 4),
                                                   record(5, 9, 5), record(7, 3, 6), record(9, 3, 7)}});
  // The leaf is loaded directly with no root, and its order is checked before the cursor is built
  // over it.
  BTreeNode leaf = *tree.loader()(10);
  ASSERT_TRUE(check_fs_key_order(leaf));
  auto cursor = LeafCursor::over(leaf, kFsInfo);
  ASSERT_TRUE(cursor);
  // Ascending, with a repeat and gaps, then back, then past either end.
  const std::uint64_t targets[] = {2, 2, 3, 4, 5, 7, 2, 4, 8, 1, 9, 10, 0};
  for (const std::uint64_t oid : targets) {
    SCOPED_TRACE(fmt::format("object {}", oid));
    std::optional<std::uint8_t> searched;
    const auto hinted = visit_bracketing_leaf(leaf, kFsInfo, oid, RecordType::inode, [&](host::Bytes, host::Bytes v) {
      if (!searched) searched = std::to_integer<std::uint8_t>(v[0]);
      return ApfsResult<void>();
    });
    const auto found = cursor->find(oid, RecordType::inode);
    // The cursor answers only when the leaf search could run and met a record, and then with that
    // record's value. 3 and 8 are absent from the leaf, and 0 and 10 lie beyond its ends.
    EXPECT_EQ(found.has_value(), hinted.has_value() && searched.has_value());
    if (found && searched) EXPECT_EQ(std::to_integer<std::uint8_t>((*found)[0]), *searched);
  }
  // Object 5 holds only a directory record, which the cursor finds just as it finds inodes.
  EXPECT_EQ(std::to_integer<std::uint8_t>((*cursor->find(5, RecordType::dir_record))[0]), 5);

  // A leaf with keys out of order, or too few to bracket anything, is not walked so.
  tree.nodes[11] = build_node(NodeSpec{
      .oid = 11, .flags = kLeaf, .entries = {record(1, 3, 1), record(6, 3, 2), record(3, 3, 3), record(8, 3, 4)}});
  BTreeNode shuffled = *tree.loader()(11);
  ASSERT_TRUE(check_fs_key_order(shuffled));
  EXPECT_FALSE(LeafCursor::over(shuffled, kFsInfo));
  // A single record is too few keys to bracket any target.
  tree.nodes[12] = build_node(NodeSpec{.oid = 12, .flags = kLeaf, .entries = {record(1, 3, 1)}});
  EXPECT_FALSE(LeafCursor::over(*tree.loader()(12), kFsInfo));
}

// Ten leaves each hold a matching (7,3) record, so a budget of 5 nodes stops the walk before all
// are read. scan_node is called at depth 0 with the info passed explicitly.
TEST(ScanNode, BudgetCapsWideTrees) {
  Tree wide;
  NodeSpec root{.oid = 1, .flags = kRoot, .level = 1, .info = kFsInfo};
  for (std::uint64_t i = 0; i < 10; ++i) {
    root.entries.push_back(child(7, 3, 100 + i));
    wide.nodes[100 + i] = build_node(NodeSpec{.oid = 100 + i, .flags = kLeaf, .entries = {record(7, 3, 1)}});
  }
  wide.nodes[1] = build_node(root);
  WalkState state;
  state.budget = 5;
  std::vector<RawRecord> out;
  const BTreeNode node = wide.root();
  EXPECT_EQ(testing::failure_of(scan_node(node, kFsInfo, wide.loader(), 7, RecordType::inode, out, state, 0)).text,
            "B-tree walk exceeded its budget of 5 nodes");
}

}  // namespace
}  // namespace vandrel::core
