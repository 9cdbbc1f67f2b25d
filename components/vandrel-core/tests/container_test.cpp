/*
 * Builds container images in memory and opens them with ApfsContainer::open. nx_block writes a
 * superblock from an NxSpec at fixed offsets and seals it. checkpoint_map and spaceman build the
 * blocks that the free count is read through. image places the given blocks, plus an object map at
 * kOmapBlock, into a MemoryReader. The tests check which checkpoint copy is chosen, and how
 * damaged copies, descriptor areas and object maps are skipped or reported. They also cover the
 * size and block-size checks, saturating totals, the space manager's free count, volume lookup and
 * volume superblock parsing.
 */
#include "vandrel/core/volume/container.h"

#include <gtest/gtest.h>

#include "node_builder.h"
#include "vandrel/testing/memory_reader.h"
#include "vandrel/testing/failure.h"

namespace vandrel::core {
namespace {

using test::Buffer;

// Every superblock from nx_block points here unless its spec sets omap, and image always stores a
// sound object map at this block.
constexpr std::uint64_t kOmapBlock = 20;

struct NxSpec {
  std::uint64_t xid = 10;
  std::uint32_t block_size = 4096;
  std::uint64_t block_count = 64;
  // With desc_base 1, the descriptor area covers blocks 1 to 8, so the copies the tests place at
  // blocks 1 to 3 are found by the scan.
  std::uint32_t desc_blocks = 8;
  std::uint64_t desc_base = 1;
  std::uint32_t desc_index = 0;
  std::uint32_t desc_len = 0;
  // With 0 and desc_len 0, no checkpoint map is read, so the summaries leave the free and used
  // counts empty.
  std::uint64_t spaceman_oid = 0;
  // False leaves the checksum field zero, so the block fails verification.
  bool sealed = true;
  std::uint64_t omap = kOmapBlock;
};

Buffer nx_block(const NxSpec& spec) {
  Buffer block(spec.block_size);
  host::store_le<std::uint64_t>(block, 0x08, 1);
  host::store_le<std::uint64_t>(block, 0x10, spec.xid);
  host::store_le<std::uint32_t>(block, 0x18, 0x80000001);
  // Open checks block 0 for this magic before anything else, as RejectsBadBlockZero shows.
  std::memcpy(block.data() + 0x20, "NXSB", 4);
  host::store_le<std::uint32_t>(block, 0x24, spec.block_size);
  host::store_le<std::uint64_t>(block, 0x28, spec.block_count);
  // These 16 bytes are the container UUID: 0xa0 to 0xaf come out as
  // "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF" in the summary.
  for (std::size_t i = 0; i < 16; ++i) block[0x48 + i] = std::byte{static_cast<unsigned char>(0xa0 + i)};
  host::store_le<std::uint32_t>(block, 0x68, spec.desc_blocks);
  host::store_le<std::uint64_t>(block, 0x70, spec.desc_base);
  host::store_le<std::uint32_t>(block, 0x88, spec.desc_index);
  host::store_le<std::uint32_t>(block, 0x8c, spec.desc_len);
  host::store_le<std::uint64_t>(block, 0x98, spec.spaceman_oid);
  host::store_le<std::uint64_t>(block, 0xa0, spec.omap);
  // Sealing comes last because the checksum covers every field written above.
  if (spec.sealed) test::seal(block);
  return block;
}

// A checkpoint map naming the space manager at `paddr`.
Buffer checkpoint_map(std::uint64_t xid, std::uint64_t spaceman_oid, std::uint64_t paddr) {
  Buffer block(4096);
  host::store_le<std::uint64_t>(block, 0x10, xid);
  host::store_le<std::uint32_t>(block, 0x18, 0x4000000c);
  host::store_le<std::uint32_t>(block, 0x24, 1);
  // A single entry, whose object id and physical address let open find the space manager through
  // this map.
  host::store_le<std::uint64_t>(block, 0x28 + 0x18, spaceman_oid);
  host::store_le<std::uint64_t>(block, 0x28 + 0x20, paddr);
  test::seal(block);
  return block;
}

Buffer spaceman(std::uint64_t free_count) {
  Buffer block(4096);
  host::store_le<std::uint32_t>(block, 0x18, 0x80000005);
  // The free block count that the summary turns into free_bytes and used_bytes.
  host::store_le<std::uint64_t>(block, 0x48, free_count);
  test::seal(block);
  return block;
}

std::shared_ptr<testing::MemoryReader> image(std::vector<std::pair<std::size_t, Buffer>> blocks,
                                             std::size_t count = 64) {
  // Appended after the caller's blocks, so no test has to place the object map itself.
  blocks.emplace_back(kOmapBlock, test::build_omap_block(21));
  return std::make_shared<testing::MemoryReader>(test::build_image(count, blocks));
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> checkpoint_list(const ApfsContainer& container) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  // Kept in checkpoints() order, so the tests also check the ranking.
  for (const CheckpointInfo& c : container.checkpoints()) out.emplace_back(c.block_paddr, c.xid);
  return out;
}

TEST(ContainerOpen, ChoosesNewestValidCheckpoint) {
  const auto opened = ApfsContainer::open(image({{0, nx_block({.xid = 12})},
                                                 {1, nx_block({.xid = 10})},
                                                 {2, nx_block({.xid = 11})},
                                                 {3, nx_block({.xid = 12})}}));
  ASSERT_TRUE(opened) << opened.error().message();
  const ApfsContainer& container = **opened;
  // Blocks 0 and 3 both hold xid 12, and the copy in the descriptor area is the one chosen.
  EXPECT_EQ(container.superblock().paddr, 3u);
  using List = std::vector<std::pair<std::uint64_t, std::uint64_t>>;
  // Newest xid first; at equal xid, block 0 is listed before the copy in the area.
  EXPECT_EQ(checkpoint_list(container), (List{{0, 12}, {3, 12}, {2, 11}, {1, 10}}));
  EXPECT_FALSE(container.checkpoints()[0].is_latest);
  // is_latest marks the chosen copy, not the first entry in the list.
  EXPECT_TRUE(container.checkpoints()[1].is_latest);
  const ContainerSummary summary = container.summary();
  EXPECT_EQ(summary.uuid, "A0A1A2A3-A4A5-A6A7-A8A9-AAABACADAEAF");
  EXPECT_EQ(summary.latest_xid, 12u);
  EXPECT_EQ(summary.checkpoint_count, 4u);
  // 64 blocks of 4096 bytes is 262144 bytes.
  EXPECT_EQ(summary.total_bytes, 64u * 4096u);
  EXPECT_FALSE(summary.free_bytes);
  EXPECT_FALSE(summary.used_bytes);
}

TEST(ContainerOpen, DamagedCopiesAndAreas) {
  // Block 0 fails its checksum; a copy in the descriptor area opens it.
  Buffer broken = nx_block({.xid = 12});
  broken[500] ^= std::byte{1};
  const auto fallback = ApfsContainer::open(image({{0, broken}, {2, nx_block({.xid = 9})}}));
  ASSERT_TRUE(fallback) << fallback.error().message();
  // A copy that fails its checksum is still listed, with checksum_valid false.
  EXPECT_FALSE((*fallback)->checkpoints().front().checksum_valid);  // newest first: xid 12
  EXPECT_EQ((*fallback)->checkpoints().front().block_paddr, 0u);
  EXPECT_EQ((*fallback)->superblock().xid(), 9u);

  // A descriptor area kept as a tree (bit 31) is not scanned.
  const auto tree =
      ApfsContainer::open(image({{0, nx_block({.desc_blocks = 0x80000008})}, {2, nx_block({.xid = 99})}}));
  ASSERT_TRUE(tree);
  EXPECT_EQ((*tree)->checkpoints().size(), 1u);
  EXPECT_TRUE((*tree)->checkpoints()[0].is_latest);
  // With no area to scan, an unsealed block 0 leaves no copy, and the open fails.
  EXPECT_EQ(
      testing::failure_of(ApfsContainer::open(image({{0, nx_block({.desc_blocks = 0x80000008, .sealed = false})}})))
          .message(),
      "Invalid APFS structure: No APFS container superblock passed Fletcher-64 checksum verification");

  // An area running past the end of the source stops at the last whole block.
  const auto past_end =
      ApfsContainer::open(image({{0, nx_block({.desc_blocks = 4000, .desc_base = 60})}, {63, nx_block({.xid = 30})}}));
  ASSERT_TRUE(past_end);
  EXPECT_EQ((*past_end)->superblock().xid(), 30u);
}

TEST(ContainerOpen, FallsBackPastCheckpointsWhoseObjectMapIsDamaged) {
  Buffer torn_omap = test::build_omap_block(21);
  torn_omap[300] ^= std::byte{1};
  Buffer foreign_omap = test::build_omap_block(21);
  // Clearing 0x30 and sealing again makes the block pass its checksum and fail on structure
  // instead.
  host::store_le<std::uint64_t>(foreign_omap, 0x30, 0);  // no tree
  test::seal(foreign_omap);
  // xid 12 names a torn object map and xid 11 one without a tree; xid 10,
  // and block 0's copy of 12, name the sound one.
  const auto opened = ApfsContainer::open(image({{0, nx_block({.xid = 12, .omap = 30})},
                                                 {1, nx_block({.xid = 10})},
                                                 {2, nx_block({.xid = 11, .omap = 31})},
                                                 {3, nx_block({.xid = 12, .omap = 30})},
                                                 {30, torn_omap},
                                                 {31, foreign_omap}}));
  ASSERT_TRUE(opened) << opened.error().message();
  const ApfsContainer& container = **opened;
  EXPECT_EQ(container.superblock().xid(), 10u);
  // Both xid 12 copies and the xid 11 copy are passed over, so the xid 10 copy at block 1 opens.
  EXPECT_EQ(container.superblock().paddr, 1u);
  std::vector<bool> latest;
  for (const CheckpointInfo& c : container.checkpoints()) latest.push_back(c.is_latest);
  EXPECT_EQ(latest, (std::vector<bool>{false, false, false, true}));  // 12, 12, 11, 10
  EXPECT_EQ(container.summary().latest_xid, 10u);
  // Newest first: the ring copy of 12 ranks before block 0's copy.
  ASSERT_EQ(container.skipped_checkpoints().size(), 3u);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> skipped{
      {container.skipped_checkpoints()[0].block_paddr, container.skipped_checkpoints()[0].xid},
      {container.skipped_checkpoints()[1].block_paddr, container.skipped_checkpoints()[1].xid},
      {container.skipped_checkpoints()[2].block_paddr, container.skipped_checkpoints()[2].xid}};
  EXPECT_EQ(skipped, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{3, 12}, {0, 12}, {2, 11}}));
  EXPECT_EQ(container.skipped_checkpoints()[0].error.kind, ApfsErrorKind::checksum_mismatch);
  // The error names the damaged object map block, not the superblock that points to it.
  EXPECT_EQ(container.skipped_checkpoints()[0].error.block, 30u);
  EXPECT_EQ(container.skipped_checkpoints()[2].error.kind, ApfsErrorKind::invalid_structure);
  EXPECT_EQ(container.skipped_checkpoints()[0].error.message().substr(0, 20), "Fletcher-64 checksum");

  // When no copy opens, the open fails with the newest copy's error.
  const auto none = ApfsContainer::open(image({{0, nx_block({.xid = 12, .omap = 30})},
                                               {2, nx_block({.xid = 11, .omap = 31})},
                                               {30, torn_omap},
                                               {31, foreign_omap}}));
  ASSERT_FALSE(none);
  // Both copies fail, and the error reported is the one from the xid 12 copy.
  EXPECT_EQ(none.error().kind, ApfsErrorKind::checksum_mismatch);
  EXPECT_EQ(none.error().block, 30u);

  // A sound container passes over nothing.
  const auto sound = ApfsContainer::open(image({{0, nx_block({.xid = 12})}, {3, nx_block({.xid = 12})}}));
  ASSERT_TRUE(sound);
  EXPECT_TRUE((*sound)->skipped_checkpoints().empty());
}

TEST(ContainerOpen, MissingBlocksAreErrorsNotAnOlderCheckpoint) {
  // The newest copy's object map lies past the end of the source, so it
  // cannot be read: the older sound checkpoint is not shown in its place.
  const auto unreadable = ApfsContainer::open(image({{0, nx_block({.xid = 12, .omap = 1u << 30})},
                                                     {1, nx_block({.xid = 10})},
                                                     {2, nx_block({.xid = 12, .omap = 1u << 30})}}));
  ASSERT_FALSE(unreadable);
  // A read failure stops the open; open does not fall back to the sound xid 10 copy.
  EXPECT_EQ(unreadable.error().kind, ApfsErrorKind::block);

  // A source shorter than the newest copy records (its blocks beyond the end
  // are gone) is an error, whatever the older copies would show.
  const auto cut = ApfsContainer::open(image({{0, nx_block({.xid = 12, .block_count = 65})},
                                              {1, nx_block({.xid = 10})},
                                              {2, nx_block({.xid = 12, .block_count = 65})}}));
  ASSERT_FALSE(cut);
  EXPECT_EQ(cut.error().message(),
            "Invalid APFS structure: the source holds 262144 bytes, but the container records 65 blocks of 4096 bytes: "
            "it is cut short");
}

TEST(ContainerOpen, RejectsBadBlockZero) {
  const auto message = [](std::vector<std::byte> bytes) {
    const auto opened = ApfsContainer::open(std::make_shared<testing::MemoryReader>(std::move(bytes)));
    return opened ? std::string("opened") : opened.error().message();
  };
  const std::string no_nxsb = "Invalid APFS structure: Block 0 does not contain an APFS Container Superblock (NXSB)";
  // A 1319-byte source gives the same message as 8192 zero bytes.
  EXPECT_EQ(message(Buffer(1319)), no_nxsb);
  EXPECT_EQ(message(Buffer(8192)), no_nxsb);
  // None of these sizes is accepted, and each appears in the message; 4096 and 65536 open in other
  // tests.
  for (const std::uint32_t size : {6000u, 2048u, 131072u, 0u}) {
    SCOPED_TRACE(size);
    Buffer bytes = test::build_image(64, {{0, nx_block({})}});
    host::store_le<std::uint32_t>(bytes, 0x24, size);
    EXPECT_EQ(message(bytes), fmt::format("Invalid APFS structure: Invalid APFS block size: {}", size));
  }
}

// A source as large as any container can claim, of which only the first
// bytes are stored.
class VastReader final : public block::BlockReader {
 public:
  explicit VastReader(Buffer bytes) : stored_(std::move(bytes)) {}
  [[nodiscard]] std::uint64_t size() const override { return UINT64_MAX; }
  [[nodiscard]] std::uint32_t sector_size() const override { return 512; }
  [[nodiscard]] block::BlockResult<void> read_exact_at(std::uint64_t offset,
                                                       std::span<std::byte> buffer) const override {
    return stored_.read_exact_at(offset, buffer);
  }
  [[nodiscard]] std::string_view source_kind() const override { return "raw"; }

 private:
  testing::MemoryReader stored_;
};

TEST(ContainerOpen, LargerBlocksAreReadAgainAndTotalsSaturate) {
  Buffer bytes(2 * 65536);
  // 2^62 blocks of 65536 bytes is 2^78 bytes, past the uint64 range; desc_blocks 0 means no area
  // is scanned.
  const Buffer zero = nx_block({.block_size = 65536, .block_count = std::uint64_t{1} << 62, .desc_blocks = 0});
  std::copy(zero.begin(), zero.end(), bytes.begin());
  const Buffer omap = test::build_omap_block(5, 65536);
  std::copy(omap.begin(), omap.end(), bytes.begin() + 65536);
  // The object map is moved to block 1 at this block size, which breaks the seal, so the first
  // 65536 bytes are sealed again below.
  host::store_le<std::uint64_t>(bytes, 0xa0, 1);
  const Buffer resealed(bytes.begin(), bytes.begin() + 65536);
  host::store_le<std::uint64_t>(bytes, 0, compute_block_checksum(resealed));
  const auto opened = ApfsContainer::open(std::make_shared<VastReader>(bytes));
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ((*opened)->summary().block_size, 65536u);
  // The product of block count and block size saturates at UINT64_MAX instead of wrapping.
  EXPECT_EQ((*opened)->summary().total_bytes, UINT64_MAX);
}

TEST(ContainerOpen, FreeBlockCountFromTheSpaceManager) {
  // desc_len 2 at index 0 covers blocks 1 and 2, which hold a superblock copy and the checkpoint
  // map.
  const NxSpec sound{.desc_blocks = 4, .desc_index = 0, .desc_len = 2, .spaceman_oid = 0x400};
  const auto with_count = ApfsContainer::open(
      image({{0, nx_block(sound)}, {1, nx_block(sound)}, {2, checkpoint_map(10, 0x400, 30)}, {30, spaceman(40)}}));
  ASSERT_TRUE(with_count);
  EXPECT_EQ((*with_count)->summary().free_bytes, 40u * 4096u);
  // The source has 64 blocks: 40 free leaves 24 used, that is 163840 and 98304 bytes.
  EXPECT_EQ((*with_count)->summary().used_bytes, 24u * 4096u);

  const auto too_many =
      ApfsContainer::open(image({{0, nx_block(sound)}, {2, checkpoint_map(10, 0x400, 30)}, {30, spaceman(65)}}));
  ASSERT_TRUE(too_many);
  EXPECT_FALSE((*too_many)->summary().free_bytes);

  // A damaged length may not make the open read billions of blocks.
  const NxSpec huge{.desc_blocks = 0x7fffffff, .desc_index = 0, .desc_len = 0xffffffff, .spaceman_oid = 0x400};
  const auto reader = image({{0, nx_block(huge)}}, 8192);
  const auto opened = ApfsContainer::open(reader);
  ASSERT_TRUE(opened);
  EXPECT_FALSE((*opened)->summary().free_bytes);
  // The read count is bounded by the descriptor cap, whatever the damaged length claims.
  EXPECT_LE(reader->reads().size(), 2u * ApfsContainer::kMaxDescriptorBlocks + 8u);
}

TEST(ContainerOpen, OpenVolumeOutOfRange) {
  const auto opened = ApfsContainer::open(image({{0, nx_block({})}}));
  ASSERT_TRUE(opened);
  // The container built here holds no volumes, so even index 0 is not found.
  EXPECT_EQ(testing::failure_of((*opened)->open_volume(0)).message(), "Volume not found: index 0");
}

TEST(VolumeSuperblock, RoleLabelsAndFallbackName) {
  EXPECT_EQ(role_label(576), "Enterprise");
  EXPECT_EQ(role_label(704), "Prelogin");
  EXPECT_EQ(role_label(512), "Custom");
  // Values without a role name of their own, such as 512 and 3, are labelled Custom.
  EXPECT_EQ(role_label(3), "Custom");
  EXPECT_EQ(role_label(0), "None");
  Buffer block(1044);
  std::memcpy(block.data() + 0x20, "APSB", 4);
  host::store_le<std::uint32_t>(block, 0x24, 2);
  // With the name bytes all zero, the name falls back to one built from the 2 stored at 0x24.
  EXPECT_EQ(ApfsSuperblock::parse(block)->name, "Volume 2");
  // 1044 bytes is the smallest size that parses; one byte fewer fails.
  EXPECT_EQ(testing::failure_of(ApfsSuperblock::parse(Buffer(1043))).text, "apfs_superblock_t too small");
  block[0x20] = std::byte{'X'};
  EXPECT_EQ(testing::failure_of(ApfsSuperblock::parse(block)).text, "Missing APSB magic");
}

}  // namespace
}  // namespace vandrel::core
