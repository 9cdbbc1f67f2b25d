/*
 * Tests the checks a parsed B-tree node goes through. Each test builds a block with build_node
 * from a NodeSpec and parses it with BTreeNode::parse at a chosen block address, which reappears
 * in hex in the expected error texts. The checks cover whether the node is the one asked for,
 * whether its keys are in order, whether the block is big enough and its checksum holds, and
 * whether entries can be cut from fixed and variable tables or are refused when those tables are
 * damaged. The third argument of parse decides whether the checksum is checked, as the
 * size-and-checksum test shows.
 */
#include "vandrel/core/format/btree_node.h"
#include "vandrel/testing/failure.h"

#include <gtest/gtest.h>

#include "node_builder.h"

namespace vandrel::core {
namespace {

using test::Buffer;
using test::build_node;
using test::bytes_of;
using test::NodeSpec;

// Each node is parsed at block 9 and checked against object 0x404 read at transaction 8, so
// transactions 7 and 8 pass and 9 counts as newer. The spec's default type is 0x3, as the
// object-map case's error shows, and the root's type 0x2 is accepted in a file-system tree too.
// Subtype 0x0b passes only when an object-map tree is asked for.
TEST(CheckNodeIdentity, RefusesNodesOtherThanTheOneAskedFor) {
  const struct {
    const char* name;
    NodeSpec spec;
    TreeKind tree;
    const char* error;  // empty when the node is the one asked for
  } cases[] = {
      {"file-system root", {.oid = 0x404, .xid = 7, .type = 0x2}, TreeKind::file_system, ""},
      {"file-system node", {.oid = 0x404, .xid = 8}, TreeKind::file_system, ""},
      {"object map", {.oid = 0x404, .subtype = 0x0b}, TreeKind::object_map, ""},
      {"other object",
       {.oid = 0x405},
       TreeKind::file_system,
       "B-tree node at block 0x9 holds object 0x405, not object 0x404"},
      {"object-map node in a file-system tree",
       {.oid = 0x404, .subtype = 0x0b},
       TreeKind::file_system,
       "B-tree node at block 0x9 has type 0x3 and subtype 0xb, not a node of a file-system tree"},
      {"not a B-tree node",
       {.oid = 0x404, .type = 0x0d, .subtype = 0x1f},
       TreeKind::file_extent,
       "B-tree node at block 0x9 has type 0xd and subtype 0x1f, not a node of a file-extent tree"},
      {"newer than the view",
       {.oid = 0x404, .xid = 9},
       TreeKind::file_system,
       "B-tree node at block 0x9 is from transaction 9, newer than the 8 being read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto node = BTreeNode::parse(build_node(c.spec), 9, true);
    ASSERT_TRUE(node);
    const auto checked = check_node_identity(*node, 0x404, c.tree, 8);
    // Mapping success to an empty string lets one comparison cover the passing and the failing
    // cases alike.
    EXPECT_EQ(checked ? std::string() : checked.error().text, c.error);
  }
}

TEST(CheckFsKeyOrder, LeavesKeepTheirTrustedKeysIndexNodesFail) {
  // Keys by object id and record type; an index node refuses disorder, a
  // leaf marks the fewest keys that explain it, or every key of two equal
  // explanations.
  using Key = std::pair<std::uint64_t, std::uint8_t>;
  // Worked cases: in (2,3),(9,3),(3,3),(4,3),(5,3) only entry 1 need be set aside for the rest to
  // ascend, so the run is 1 to 1. In (1,3),(5,3),(3,3),(7,3) setting aside entry 1 or entry 2
  // explains it equally, so both are marked as 1 to 2. With only (16,9),(16,3) neither entry can
  // be singled out, so the run is 0 to 1.
  const struct {
    const char* name;
    std::vector<Key> keys;
    // Inclusive first and last entry indices of each run a leaf marks as untrusted; empty when the
    // keys are in order.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
  } cases[] = {
      {"in order, equal keys side by side", {{2, 3}, {2, 9}, {2, 9}, {16, 3}}, {}},
      {"one key too small in the middle", {{1, 9}, {1, 9}, {2, 3}, {2, 9}, {1, 9}, {3, 3}, {4, 3}}, {{4, 4}}},
      {"one key too large in the middle", {{2, 3}, {9, 3}, {3, 3}, {4, 3}, {5, 3}}, {{1, 1}}},
      {"first and last keys", {{9, 3}, {2, 3}, {3, 3}, {4, 3}, {1, 3}}, {{0, 0}, {4, 4}}},
      {"two explanations", {{1, 3}, {5, 3}, {3, 3}, {7, 3}}, {{1, 2}}},
      {"nothing in order", {{16, 9}, {16, 3}}, {{0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<Buffer, Buffer>> entries;
    // Every key gets the same eight zero bytes as its value; only the keys take part in the order
    // check.
    for (const auto& [oid, type] : c.keys) entries.push_back({test::fs_key(oid, type), Buffer(8)});
    auto leaf = BTreeNode::parse(build_node(NodeSpec{.flags = BTreeNode::kFlagLeaf, .entries = entries}), 5, true);
    ASSERT_TRUE(leaf);
    // On a leaf the check succeeds despite disorder, recording the runs on the node instead of
    // failing.
    ASSERT_TRUE(check_fs_key_order(*leaf));
    std::vector<std::pair<std::uint32_t, std::uint32_t>> runs;
    for (const UntrustedRun& run : leaf->untrusted_runs()) runs.push_back({run.first, run.last});
    EXPECT_EQ(runs, c.runs);
    // Both ends of an expected run must map to the same run, so it is marked as one stretch and
    // not as several.
    for (const auto& [first, last] : c.runs) EXPECT_EQ(leaf->untrusted_run_of(first), leaf->untrusted_run_of(last));
    if (!c.runs.empty()) {
      EXPECT_EQ(describe_untrusted_run(*leaf, leaf->untrusted_runs()[0]),
                fmt::format("B-tree node at block 0x5 has keys out of order at entries {} to {}", c.runs[0].first,
                            c.runs[0].second));
    }

    // The same keys in a level-1 index node: the check fails exactly when the leaf marked a run,
    // and the index node keeps no runs.
    auto index = BTreeNode::parse(build_node(NodeSpec{.level = 1, .entries = entries}), 5, true);
    ASSERT_TRUE(index);
    const auto checked = check_fs_key_order(*index);
    EXPECT_EQ(checked.has_value(), c.runs.empty());
    EXPECT_TRUE(index->untrusted_runs().empty());
  }
  // Keys (2,9), (16,3), (2,3): the third sorts before the second, so the error names entry 2 with
  // its object and type.
  auto index = BTreeNode::parse(build_node(NodeSpec{.level = 1,
                                                    .entries = {{test::fs_key(2, 9), Buffer(8)},
                                                                {test::fs_key(16, 3), Buffer(8)},
                                                                {test::fs_key(2, 3), Buffer(8)}}}),
                                5, true);
  ASSERT_TRUE(index);
  EXPECT_EQ(testing::failure_of(check_fs_key_order(*index)).text,
            "B-tree node at block 0x5: key 2 (object 0x2, type 3) sorts before the one in front of it");
}

// 95 bytes are refused, while 96 zero bytes, parsed without checking the checksum, give an empty
// leaf with no keys.
TEST(BTreeNodeParse, SizeAndChecksum) {
  EXPECT_EQ(testing::failure_of(BTreeNode::parse(Buffer(95), 1, false)).message(),
            "Invalid APFS structure: B-tree node block too small");
  const auto empty = BTreeNode::parse(Buffer(96), 1, false);
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->key_count(), 0u);
  EXPECT_TRUE(empty->is_leaf());

  Buffer block = build_node(NodeSpec{.flags = BTreeNode::kFlagLeaf, .entries = {{bytes_of({1}), bytes_of({2})}}});
  ASSERT_TRUE(BTreeNode::parse(block, 9, true));
  // After one flipped bit, a parse that checks fails as a checksum mismatch naming block 9, and
  // one that does not still accepts the bytes.
  block[300] ^= std::byte{1};
  EXPECT_EQ(testing::failure_of(BTreeNode::parse(block, 9, true)).kind, ApfsErrorKind::checksum_mismatch);
  EXPECT_EQ(testing::failure_of(BTreeNode::parse(block, 9, true)).block, 9u);
  EXPECT_TRUE(BTreeNode::parse(block, 9, false));
}

TEST(BTreeNodeEntry, VariableAndFixedLayouts) {
  const BTreeInfo info = test::omap_info();
  // A fixed root leaf: values end 40 bytes before the block's end.
  const auto leaf = BTreeNode::parse(
      build_node(NodeSpec{.flags = BTreeNode::kFlagRoot | BTreeNode::kFlagLeaf | BTreeNode::kFlagFixedKv,
                          .entries = {test::omap_leaf(5, 1, 77)},
                          .info = info}),
      0, true);
  ASSERT_TRUE(leaf);
  // The root's info gives a 16-byte key size, which the fixed layout uses to cut the key; the
  // value's second eight bytes hold the 77 it was built with.
  ASSERT_TRUE(leaf->info());
  EXPECT_EQ(leaf->info()->key_size, 16u);
  const auto entry = leaf->entry(0, info);
  ASSERT_TRUE(entry);
  EXPECT_EQ(host::load_le<std::uint64_t>(entry->key, 0), 5u);
  EXPECT_EQ(host::load_le<std::uint64_t>(entry->value, 8), 77u);
  // Entry 1 of a one-key node is refused, and the error names the key count.
  EXPECT_EQ(testing::failure_of(leaf->entry(1, info)).message(),
            "Invalid APFS structure: B-tree index 1 out of range (nkeys=1)");

  // Index nodes of fixed trees have 8-byte values whatever the info says.
  const auto index = BTreeNode::parse(
      build_node(NodeSpec{.flags = BTreeNode::kFlagFixedKv, .level = 1, .entries = {test::omap_index(5, 1, 12)}}), 0,
      true);
  ASSERT_TRUE(index);
  // An index node of a fixed tree gets 8-byte values even though the info passed describes the
  // leaf layout.
  EXPECT_EQ(index->entry(0, info)->value.size(), 8u);

  // A variable leaf takes its key and value lengths, 3 and 5 here, from its own table rather than
  // from the info.
  const auto variable = BTreeNode::parse(
      build_node(NodeSpec{.flags = BTreeNode::kFlagLeaf, .entries = {{Buffer(3, std::byte{7}), Buffer(5)}}}), 0, true);
  ASSERT_TRUE(variable);
  EXPECT_EQ(variable->entry(0, info)->key.size(), 3u);
  EXPECT_EQ(variable->entry(0, info)->value.size(), 5u);
}

// Each case overwrites one 16-bit field of a one-entry leaf. By the case names, 0x28 holds the
// table's offset and 0x38 onward its first entry: key offset then value offset in the fixed
// layout, and key offset, key length, value offset and value length in the variable one.
TEST(BTreeNodeEntry, RejectsCorruptTables) {
  struct Case {
    const char* name;
    bool fixed;
    void (*damage)(Buffer&);
    const char* error;
  };
  const Case cases[] = {
      {"fixed toc past end", true, [](Buffer& b) { host::store_le<std::uint16_t>(b, 0x28, 4040); },
       "Fixed-KV TOC out of bounds"},
      {"fixed value offset", true, [](Buffer& b) { host::store_le<std::uint16_t>(b, 0x38 + 2, 4097); },
       "Fixed-KV value offset underflow"},
      {"fixed key past end", true, [](Buffer& b) { host::store_le<std::uint16_t>(b, 0x38, 4050); },
       "Fixed-KV entry slice out of bounds"},
      {"fixed value past area", true, [](Buffer& b) { host::store_le<std::uint16_t>(b, 0x38 + 2, 8); },
       "Fixed-KV entry slice out of bounds"},
      {"variable toc past end", false, [](Buffer& b) { host::store_le<std::uint16_t>(b, 0x28, 4036); },
       "Variable-KV TOC out of bounds"},
      {"variable value offset", false, [](Buffer& b) { host::store_le<std::uint16_t>(b, 0x38 + 4, 4097); },
       "Variable-KV value offset underflow"},
      {"variable key length", false, [](Buffer& b) { host::store_le<std::uint16_t>(b, 0x38 + 2, 0xffff); },
       "Variable-KV entry slice out of bounds"},
      {"variable value length", false, [](Buffer& b) { host::store_le<std::uint16_t>(b, 0x38 + 6, 17); },
       "Variable-KV entry slice out of bounds"},
      {"huge toc offset", false, [](Buffer& b) { host::store_le<std::uint16_t>(b, 0x28, 0xffff); },
       "Variable-KV TOC out of bounds"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t layout = c.fixed ? BTreeNode::kFlagFixedKv : 0;
    Buffer block = build_node(NodeSpec{.flags = static_cast<std::uint16_t>(BTreeNode::kFlagLeaf | layout),
                                       .entries = {test::omap_leaf(1, 1, 2)},
                                       .sealed = false});
    c.damage(block);
    const auto node = BTreeNode::parse(block, 0, false);
    // Parsing without the checksum check still succeeds, because the table is checked only when an
    // entry is cut from it; the error comes from entry(0).
    ASSERT_TRUE(node);
    const auto entry = node->entry(0, test::omap_info());
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().text, c.error);
  }
}

}  // namespace
}  // namespace vandrel::core
