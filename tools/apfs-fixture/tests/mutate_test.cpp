// Damaged copies: each kind changes only what it says, reseals what it
// changes (but for the checksum kind), and leaves its input untouched.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vandrel/core/format/checksum.h"
#include "vandrel/host/bytes.h"
#include "vandrel/testing/fixtures.h"

namespace {

namespace fs = std::filesystem;
using vandrel::testing::have_tool;
using vandrel::testing::run_command;
using vandrel::testing::TempDir;

// Images are read and compared in whole blocks of this size; block_of and the per-block loops
// below rely on it.
constexpr std::size_t kBlock = 4096;

// Reads the whole file as bytes; a file that cannot be opened reads as an empty string rather than
// raising an error.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Views block n of the image without copying; (n + 1) * kBlock must not exceed image.size().
vandrel::host::Bytes block_of(const std::string& image, std::size_t n) {
  return std::as_bytes(std::span<const char>(image.data() + n * kBlock, kBlock));
}

std::uint64_t u64(const std::string& image, std::size_t n, std::size_t offset) {
  return vandrel::host::load_le<std::uint64_t>(block_of(image, n), offset);
}

// Physical address of `oid` in the object map at `omap` (a fixed-size tree).
std::uint64_t omap_lookup(const std::string& image, std::uint64_t omap, std::uint64_t oid, int* height = nullptr) {
  // The object-map block holds the root node's address at 0x30, and the walk starts from that
  // node.
  std::uint64_t node = u64(image, omap, 0x30);
  // Reports the number of levels as the root's u16 at 0x22 plus one, so a stored 2 gives a height
  // of 3.
  if (height) *height = vandrel::host::load_le<std::uint16_t>(block_of(image, node), 0x22) + 1;
  // At most 32 levels are followed, so child pointers that loop end in 0 instead of spinning
  // forever.
  for (int depth = 0; depth < 32; ++depth) {
    const auto bytes = block_of(image, node);
    const auto flags = vandrel::host::load_le<std::uint16_t>(bytes, 0x20);
    const auto count = vandrel::host::load_le<std::uint32_t>(bytes, 0x24);
    // Entries are a table of 4-byte (key offset, value offset) pairs starting at 56; the key area
    // begins after that table, whose byte length is the u16 at 0x2a.
    const std::size_t keys = 56 + vandrel::host::load_le<std::uint16_t>(bytes, 0x2a);
    // Value offsets count back from this end; a node with flag bit 1 set reserves its last 40
    // bytes, so its values end 40 bytes early.
    const std::size_t values = kBlock - ((flags & 1) ? 40 : 0);
    std::size_t chosen = SIZE_MAX;
    // Keys are taken as sorted: the scan keeps the last entry whose first 64-bit key word is at
    // most oid. With keys 10, 20, 30 and oid 25 it picks entry 1 and stops at 30.
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::size_t key = keys + vandrel::host::load_le<std::uint16_t>(bytes, 56 + 4 * i);
      if (vandrel::host::load_le<std::uint64_t>(bytes, key) > oid) break;
      chosen = i;
    }
    // An oid below the smallest key, or an empty node, is reported as 0, which callers treat as
    // not found.
    if (chosen == SIZE_MAX) return 0;
    // The value lies at the values end minus the entry's u16 value offset, stored at 56 + 4i + 2.
    const std::size_t value = values - vandrel::host::load_le<std::uint16_t>(bytes, 56 + 4 * chosen + 2);
    // Flag bit 2 marks a leaf, whose value's second 64-bit word is returned; otherwise the value's
    // first word is the child node to descend into.
    if (flags & 2) return vandrel::host::load_le<std::uint64_t>(bytes, value + 8);
    node = vandrel::host::load_le<std::uint64_t>(bytes, value);
  }
  return 0;
}

TEST(FixtureTrees, DeepProfileHasTreesOfThreeLevelsOrMore) {
  TempDir dir;
  const fs::path image_path = dir / "deep.img";
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "profile", "deep", image_path.string()}).exit_code, 0);
  const std::string image = read_text(image_path);
  // Block 0's word at 0xb8 is looked up in the object map whose block is given at 0xa0 of block 0.
  const std::uint64_t volume = omap_lookup(image, u64(image, 0, 0xa0), u64(image, 0, 0xb8));
  ASSERT_NE(volume, 0u);
  int omap_height = 0;
  // Repeats the walk through the map named at 0x80 of that block, for the id at 0x88, and also
  // takes that map's height.
  const std::uint64_t fs_root = omap_lookup(image, u64(image, volume, 0x80), u64(image, volume, 0x88), &omap_height);
  ASSERT_NE(fs_root, 0u);
  // Both the object map and the tree found through it must have at least three levels, so deep
  // descent is exercised.
  EXPECT_GE(omap_height, 3);
  EXPECT_GE(vandrel::host::load_le<std::uint16_t>(block_of(image, fs_root), 0x22) + 1, 3);
}

TEST(FixtureMutations, EachKindDamagesACopyAndResealsIt) {
  TempDir dir;
  const fs::path source = dir / "deep.img";
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "profile", "deep", source.string()}).exit_code, 0);
  const std::string original = read_text(source);
  // Expected number of changed blocks per kind. A value of 0 means the count is not fixed, and
  // only at least two are required.
  const std::map<std::string, std::size_t> kinds = {{"checkpoint-checksum", 2},
                                                    {"block-size", 1},
                                                    {"btree-cycle", 1},
                                                    {"shared-subtree", 0},
                                                    {"address-past-end", 1},
                                                    {"huge-count", 1},
                                                    {"huge-size", 1},
                                                    {"truncated", 0},
                                                    {"old-checkpoint", 1},
                                                    {"newest-omap", 3},
                                                    {"omap-node", 1},
                                                    {"volume-omap-node", 1},
                                                    {"fs-leaf", 1},
                                                    {"volume-superblock", 1},
                                                    {"foreign-node", 1},
                                                    {"bad-key-offset", 1},
                                                    {"moved-extent", 1},
                                                    {"xattr-short-record", 1},
                                                    {"size-past-alloc", 1},
                                                    {"xfield-type", 1}};
  // Kinds whose damage is a failing checksum: one block is left unsealed.
  const std::set<std::string> checksum_kinds = {"checkpoint-checksum", "old-checkpoint",   "newest-omap",
                                                "omap-node",           "volume-omap-node", "fs-leaf",
                                                "volume-superblock"};
  // Each kind writes a new file from the same source, so no kind sees another kind's damage.
  for (const auto& [kind, expected_changes] : kinds) {
    const fs::path out = dir / (kind + ".img");
    ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "mutate", kind, source.string(), out.string()}).exit_code, 0) << kind;
    const std::string damaged = read_text(out);
    // Truncation keeps every remaining byte. The copy must be strictly shorter, and it must be a
    // byte-for-byte prefix of the original.
    if (kind == "truncated") {
      EXPECT_LT(damaged.size(), original.size());
      EXPECT_EQ(damaged, original.substr(0, damaged.size()));
      continue;
    }
    // Every other kind keeps the length, so blocks can be paired by index.
    ASSERT_EQ(damaged.size(), original.size()) << kind;
    std::size_t changed = 0;
    std::size_t invalid = 0;
    // Only whole blocks are compared. Unchanged blocks are skipped before the checksum test, so
    // invalid counts only changed blocks.
    for (std::size_t n = 0; n < original.size() / kBlock; ++n) {
      if (damaged.compare(n * kBlock, kBlock, original, n * kBlock, kBlock) == 0) continue;
      ++changed;
      if (!vandrel::core::block_checksum_valid(block_of(damaged, n))) ++invalid;
    }
    if (expected_changes != 0) {
      EXPECT_EQ(changed, expected_changes) << kind;
    } else {
      EXPECT_GE(changed, 2u) << kind;  // several levels of the tree
    }
    // Exactly one unsealed block is allowed for checksum kinds and none for any other kind.
    EXPECT_EQ(invalid, checksum_kinds.contains(kind) ? 1u : 0u) << kind;
  }
  // The whole source is compared only after all kinds have run, so an in-place write by any of
  // them is caught.
  EXPECT_TRUE(read_text(source) == original) << "the input was written to";
  // A kind finds nothing to damage in a profile without it.
  EXPECT_NE(
      run_command({APFS_FIXTURE_PATH, "mutate", "decmpfs-name", source.string(), (dir / "x.img").string()}).exit_code,
      0);
  // The block-size copy must hold 6000 as the 32-bit value at 0x24 of block 0.
  EXPECT_EQ(vandrel::host::load_le<std::uint32_t>(block_of(read_text(dir / "block-size.img"), 0), 0x24), 6000u);
}

TEST(FixtureMutations, ReadersFallBackToTheOlderCheckpoint) {
  VANDREL_TOOL_OR_SKIP("pstat");
  TempDir dir;
  const fs::path source = dir / "basic.img";
  const fs::path out = dir / "torn.img";
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "profile", "basic", source.string()}).exit_code, 0);
  ASSERT_EQ(run_command({APFS_FIXTURE_PATH, "mutate", "checkpoint-checksum", source.string(), out.string()}).exit_code,
            0);
  // The same reader runs on both images. The newest checkpoint id drops from 3 to 2 once the
  // damaged checkpoint is passed over.
  const auto before = run_command({"pstat", source.string()});
  const auto after = run_command({"pstat", out.string()});
  ASSERT_EQ(after.exit_code, 0);
  EXPECT_NE(before.out.find("NX xid: 3"), std::string::npos);
  EXPECT_NE(after.out.find("NX xid: 2"), std::string::npos);
  const auto apsb = after.out.find("APSB Block Number: ");
  ASSERT_NE(apsb, std::string::npos);
  if (have_tool("fls")) {
    // 19 is the label's length, and the number runs to the end of that line.
    const std::string block = after.out.substr(apsb + 19, after.out.find('\n', apsb) - apsb - 19);
    const auto listed_before = run_command({"fls", "-P", "apfs", "-B", block, "-r", "-p", source.string()});
    // Files are listed through the volume block read from the older checkpoint, and the listing
    // must match the untouched image's.
    const auto listed_after = run_command({"fls", "-P", "apfs", "-B", block, "-r", "-p", out.string()});
    EXPECT_EQ(listed_after.exit_code, 0);
    EXPECT_EQ(listed_after.out, listed_before.out);
  }
}

TEST(FixtureMutations, RejectsUnknownKindsAndMissingInput) {
  TempDir dir;
  // Both runs name an input file a that was never created, and neither may succeed.
  EXPECT_NE(
      run_command({APFS_FIXTURE_PATH, "mutate", "nonsense", (dir / "a").string(), (dir / "b").string()}).exit_code, 0);
  EXPECT_NE(
      run_command({APFS_FIXTURE_PATH, "mutate", "truncated", (dir / "a").string(), (dir / "b").string()}).exit_code, 0);
}

}  // namespace
