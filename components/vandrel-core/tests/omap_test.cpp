/*
 * Tests Omap, which resolves an object id at a transaction id to a physical block by searching an
 * object-map B-tree. Each test places node_builder blocks in an in-memory image, with the omap
 * block at address 1. It then checks open's structural, checksum and address failures, lookup of
 * the newest version at or before an xid, the lookup cache and its limit, two-level trees, loop
 * and depth limits, and audit's counts and messages. The MemoryReader's read log shows when an
 * answer came from the cache or from kept nodes rather than the image.
 */
#include "vandrel/core/format/omap.h"

#include <gtest/gtest.h>

#include "node_builder.h"
#include "vandrel/testing/memory_reader.h"
#include "vandrel/testing/failure.h"

namespace vandrel::core {
namespace {

using test::Buffer;
using test::build_image;
using test::build_node;
using test::NodeSpec;

// These are the four flag sets an object-map node takes here. Every one carries the fixed-size
// flag, so build_node writes 4-byte slots and subtype 0x0b, which build_image uses to give each
// node its address as its id.
constexpr std::uint16_t kRootLeaf = BTreeNode::kFlagRoot | BTreeNode::kFlagLeaf | BTreeNode::kFlagFixedKv;
constexpr std::uint16_t kRootIndex = BTreeNode::kFlagRoot | BTreeNode::kFlagFixedKv;
constexpr std::uint16_t kLeaf = BTreeNode::kFlagLeaf | BTreeNode::kFlagFixedKv;
constexpr std::uint16_t kIndex = BTreeNode::kFlagFixedKv;

// The image has 64 blocks by default, so any address at or past 64 fails as a block read.
std::shared_ptr<testing::MemoryReader> reader_of(const std::vector<std::pair<std::size_t, Buffer>>& blocks,
                                                 std::size_t count = 64) {
  return std::make_shared<testing::MemoryReader>(build_image(count, blocks));
}

// A failed open is recorded as a test failure and returns nullptr, so callers ASSERT on the
// pointer before using it.
std::shared_ptr<Omap> open_or_die(const block::SharedReader& reader) {
  auto omap = Omap::open(reader, 4096, 1);
  EXPECT_TRUE(omap) << omap.error().message();
  return omap ? *omap : nullptr;
}

TEST(OmapOpen, ChecksStructure) {
  EXPECT_EQ(testing::failure_of(Omap::open(reader_of({{1, test::build_omap_block(0)}}), 4096, 1)).message(),
            "Invalid APFS structure: OMAP has null tree_oid");
  Buffer bad = test::build_omap_block(2);
  // Flipping one bit after sealing breaks the stored checksum, so open reports checksum_mismatch
  // rather than a structure error.
  bad[100] ^= std::byte{1};
  EXPECT_EQ(testing::failure_of(Omap::open(reader_of({{1, bad}}), 4096, 1)).kind, ApfsErrorKind::checksum_mismatch);
  // Block 1000 lies past the 64-block image. In the next check, 2^53 times 4096 is 2^65, which
  // does not fit 64 bits.
  EXPECT_EQ(testing::failure_of(Omap::open(reader_of({}), 4096, 1000)).kind, ApfsErrorKind::block);
  // An address whose byte offset does not fit 64 bits is refused, not wrapped.
  EXPECT_EQ(testing::failure_of(Omap::open(reader_of({}), 4096, std::uint64_t{1} << 53)).message(),
            "Invalid APFS structure: block address 0x20000000000000 times block size 4096 overflows");
}

// Object 0x400 has versions at xid 5 (block 100) and xid 9 (block 200). Xids 5 to 8 resolve to
// 100, xid 9 and above resolve to 200, and xid 4 predates both, so nothing is found.
TEST(OmapLookup, NewestVersionAtOrBeforeXid) {
  const auto reader =
      reader_of({{1, test::build_omap_block(2)},
                 {2, build_node(NodeSpec{.flags = kRootLeaf,
                                         .entries = {test::omap_leaf(0x400, 5, 100), test::omap_leaf(0x400, 9, 200),
                                                     test::omap_leaf(0x410, 3, 300)},
                                         .info = test::omap_info()})}});
  const auto omap = open_or_die(reader);
  ASSERT_TRUE(omap);
  for (std::uint64_t xid = 5; xid <= 8; ++xid) EXPECT_EQ(*omap->lookup(0x400, xid), 100u);
  EXPECT_EQ(*omap->lookup(0x400, 9), 200u);
  EXPECT_EQ(*omap->lookup(0x400, 1000), 200u);
  EXPECT_EQ(testing::failure_of(omap->lookup(0x400, 4)), ApfsError::object_not_found(0x400, 4));
  // Lies between two keys of other objects.
  EXPECT_EQ(testing::failure_of(omap->lookup(0x405, 100)), ApfsError::object_not_found(0x405, 100));
  // 0x10 sorts below every key in the leaf.
  EXPECT_EQ(testing::failure_of(omap->lookup(0x10, 100)).kind, ApfsErrorKind::object_not_found);

  // A repeated lookup is answered by the cache.
  reader->clear_reads();
  // Xid 7 was answered in the loop above, so no block is read for it now.
  EXPECT_EQ(*omap->lookup(0x400, 7), 100u);
  EXPECT_TRUE(reader->reads().empty());
}

TEST(OmapLookup, CacheIsEmptiedPastItsLimit) {
  const auto reader = reader_of(
      {{1, test::build_omap_block(2)},
       {2, build_node(
               NodeSpec{.flags = kRootLeaf, .entries = {test::omap_leaf(0x400, 1, 100)}, .info = test::omap_info()})}});
  const auto omap = open_or_die(reader);
  ASSERT_TRUE(omap);
  // This fills the cache with kCacheLimit + 1 distinct (oid, xid) pairs, all resolving to the
  // single version at xid 1. The cache is not emptied at this count.
  for (std::uint64_t xid = 1; xid <= Omap::kCacheLimit + 1; ++xid) ASSERT_TRUE(omap->lookup(0x400, xid));
  reader->clear_reads();
  ASSERT_TRUE(omap->lookup(0x400, 1));  // still cached: 8193 entries so far
  EXPECT_TRUE(reader->reads().empty());
  ASSERT_TRUE(omap->lookup(0x400, Omap::kCacheLimit + 2));  // this insert empties the cache first
  reader->clear_reads();
  // The entry for xid 1 was dropped with the rest, so answering it reads the tree again.
  ASSERT_TRUE(omap->lookup(0x400, 1));
  EXPECT_FALSE(reader->reads().empty());
}

TEST(OmapLookup, TwoLevelsAndDamage) {
  // Builds a tree whose root at block 2 has one index entry pointing at block 3, which holds the
  // given leaf bytes.
  const auto two_level = [](Buffer leaf) {
    return reader_of(
        {{1, test::build_omap_block(2)},
         {2,
          build_node(NodeSpec{
              .flags = kRootIndex, .level = 1, .entries = {test::omap_index(0x400, 1, 3)}, .info = test::omap_info()})},
         {3, std::move(leaf)}});
  };
  const auto sound_reader = two_level(build_node(NodeSpec{.flags = kLeaf, .entries = {test::omap_leaf(0x400, 1, 55)}}));
  const auto sound = open_or_die(sound_reader);
  EXPECT_EQ(*sound->lookup(0x400, 2), 55u);
  // Two loads: the root and the leaf.
  EXPECT_EQ(sound->node_loads(), 2u);
  // The nodes a lookup checked answer the next search without a read.
  sound_reader->clear_reads();
  EXPECT_EQ(*sound->lookup(0x400, 3), 55u);
  EXPECT_TRUE(sound_reader->reads().empty());

  // A node that fails its checksum is never kept: every search meets it again.
  Buffer broken_leaf = build_node(NodeSpec{.oid = 3, .flags = kLeaf, .entries = {test::omap_leaf(0x400, 1, 55)}});
  // The leaf is built with oid 3, the id build_image would write anyway, so the image holds these
  // exact bytes. The expected checksum computed from broken_leaf below therefore matches what
  // lookup reads. With the seal broken, build_image does not reseal the block.
  broken_leaf[2000] ^= std::byte{1};
  const auto broken = open_or_die(two_level(broken_leaf));
  // Both attempts fail the same way, which shows that a failed node is not kept between searches.
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(testing::failure_of(broken->lookup(0x400, 2)),
              ApfsError::checksum_mismatch(3, compute_block_checksum(broken_leaf),
                                           host::load_le<std::uint64_t>(broken_leaf, 0)));
  }

  // The root lacks the root flag, so build_node writes no tree information.
  const auto no_info = reader_of({{1, test::build_omap_block(2)},
                                  {2, build_node(NodeSpec{.flags = kLeaf, .entries = {test::omap_leaf(1, 1, 1)}})}});
  EXPECT_EQ(testing::failure_of(open_or_die(no_info)->lookup(1, 1)).text, "OMAP root missing btree_info_t");
}

TEST(OmapLookup, LoopsAndDeepChainsEndQuickly) {
  // Root at 2 whose only child points back at the root.
  const auto loop = reader_of(
      {{1, test::build_omap_block(2)},
       {2,
        build_node(NodeSpec{
            .flags = kRootIndex, .level = 1, .entries = {test::omap_index(0x400, 1, 3)}, .info = test::omap_info()})},
       {3, build_node(NodeSpec{.flags = kIndex, .level = 1, .entries = {test::omap_index(0x400, 1, 2)}})}});
  EXPECT_EQ(testing::failure_of(open_or_die(loop)->lookup(0x400, 1)).text,
            "OMAP B-tree node 2 points back at an ancestor");

  // A chain of 40 distinct index nodes: the 32nd node examined ends it.
  std::vector<std::pair<std::size_t, Buffer>> blocks{{1, test::build_omap_block(2)}};
  // Index nodes at blocks 2 to 41 each point at the next block, so the search meets no repeat and
  // ends only by the depth limit.
  for (std::size_t i = 2; i < 42; ++i)
    blocks.emplace_back(i, build_node(NodeSpec{.flags = static_cast<std::uint16_t>(i == 2 ? kRootIndex : kIndex),
                                               .level = 1,
                                               .entries = {test::omap_index(0x400, 1, i + 1)},
                                               .info = test::omap_info()}));
  const auto chain = open_or_die(reader_of(blocks));
  EXPECT_EQ(testing::failure_of(chain->lookup(0x400, 1)).text, "OMAP B-tree depth exceeded");
  EXPECT_EQ(chain->node_loads(), 33u);  // the 33rd node is read, then refused
}

TEST(OmapAudit, CountsAndReportsDamage) {
  // The flipped byte breaks this leaf's seal, giving the checksum failure reported for block 4.
  Buffer bad_leaf = build_node(NodeSpec{.flags = kLeaf, .entries = {test::omap_leaf(0x500, 1, 9)}});
  bad_leaf[1000] ^= std::byte{1};
  // The root lists leaf 3, the damaged leaf 4, and itself. Audit checks three nodes and counts two
  // failures: the entry pointing back at the root and leaf 4's checksum.
  const auto reader =
      reader_of({{1, test::build_omap_block(2)},
                 {2, build_node(NodeSpec{.flags = kRootIndex,
                                         .level = 1,
                                         .entries = {test::omap_index(0x400, 1, 3), test::omap_index(0x500, 1, 4),
                                                     test::omap_index(0x600, 1, 2)},
                                         .info = test::omap_info()})},
                 {3, build_node(NodeSpec{.flags = kLeaf, .entries = {test::omap_leaf(0x400, 1, 9)}})},
                 {4, bad_leaf}});
  const OmapAudit audit = open_or_die(reader)->audit();
  EXPECT_EQ(audit.checked, 3u);
  EXPECT_EQ(audit.failed, 2u);
  ASSERT_EQ(audit.messages.size(), 2u);
  EXPECT_EQ(audit.messages[0], "B-tree cycle/depth limit at OID 2");
  EXPECT_TRUE(audit.messages[1].starts_with("OID 4: Fletcher-64 checksum mismatch at block 4")) << audit.messages[1];
}

TEST(OmapAudit, SharedSubtreesAreReadOnce) {
  // Thirty levels, each node with 100 entries all pointing at the next node:
  // 100^30 paths, thirty-one distinct blocks.
  std::vector<std::pair<std::size_t, Buffer>> blocks{{1, test::build_omap_block(2)}};
  // Index blocks 2 to 31 each hold 100 entries, all naming the next block. Block 32 is the only
  // leaf.
  for (std::size_t i = 2; i < 32; ++i) {
    NodeSpec spec{
        .flags = static_cast<std::uint16_t>(i == 2 ? kRootIndex : kIndex), .level = 1, .info = test::omap_info()};
    for (std::uint64_t k = 0; k < 100; ++k) spec.entries.push_back(test::omap_index(k, 1, i + 1));
    blocks.emplace_back(i, build_node(spec));
  }
  blocks.emplace_back(32, build_node(NodeSpec{.flags = kLeaf, .entries = {test::omap_leaf(1, 1, 1)}}));
  const auto reader = reader_of(blocks);
  const OmapAudit audit = open_or_die(reader)->audit();
  EXPECT_EQ(audit.checked, 31u);
  // In each of the 30 index nodes, 99 of the 100 entries reach a child already visited and count
  // as failures. One message is written per such block, and the read bound shows each block is
  // read about once rather than once per path.
  EXPECT_EQ(audit.failed, 30u * 99u);
  EXPECT_EQ(audit.messages.size(), 30u);  // one per shared block
  EXPECT_LE(reader->reads().size(), 40u);
}

}  // namespace
}  // namespace vandrel::core
