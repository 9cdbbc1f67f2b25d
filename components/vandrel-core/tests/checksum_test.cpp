/*
 * Tests the block checksum. sealed_block builds a patterned block and stores its checksum
 * little-endian in the first 8 bytes. The tests check that verify_block_checksum accepts that
 * block, and that after a flipped bit it reports a mismatch carrying the block number and both
 * values. Blocks under 32 bytes are rejected. compute_block_checksum is compared with a plain
 * word-by-word reference across several sizes, and a superblock from a fixture image is verified.
 * The last test checks the texts of ApfsError messages.
 */
#include "vandrel/core/format/checksum.h"

#include <gtest/gtest.h>

#include "vandrel/block/file_reader.h"
#include "vandrel/testing/fixtures.h"
#include "vandrel/testing/memory_reader.h"
#include "vandrel/testing/failure.h"

namespace vandrel::core {
namespace {

// The reference sum starts at offset 8, so writing the result into bytes 0 to 7 leaves the sum
// unchanged and the block verifies afterwards.
std::vector<std::byte> sealed_block(std::size_t size) {
  auto block = testing::patterned_bytes(size);
  host::store_le<std::uint64_t>(block, 0, compute_block_checksum(block));
  return block;
}

TEST(VerifyBlockChecksum, AcceptsSealedBlockAndNamesMismatch) {
  auto block = sealed_block(4096);
  ASSERT_TRUE(verify_block_checksum(7, block));
  // Read before the flip: byte 100 lies outside the stored field, so the stored value stays the
  // same while the computed one changes.
  const std::uint64_t stored = host::load_le<std::uint64_t>(block, 0);
  block[100] ^= std::byte{0x01};
  const auto result = verify_block_checksum(7, block);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), ApfsError::checksum_mismatch(7, compute_block_checksum(block), stored));
  // The first value is shown as expected and the second as got, which is why the check above
  // passes the freshly computed sum first.
  EXPECT_EQ(ApfsError::checksum_mismatch(7, 0xab, 0x1).message(),
            "Fletcher-64 checksum mismatch at block 7: expected 0x00000000000000ab, got 0x0000000000000001");
}

TEST(VerifyBlockChecksum, ShortAndOddLengths) {
  const std::vector<std::byte> tiny(31);
  EXPECT_EQ(testing::failure_of(verify_block_checksum(9, tiny)).message(),
            "Invalid APFS structure: Metadata block 9 shorter than 32 bytes");
  // 4098 is not a multiple of 4, yet such a block is verified rather than rejected as a structure
  // error.
  std::vector<std::byte> odd(4098);
  EXPECT_TRUE(verify_block_checksum(1, odd));  // computed 0, stored 0
  // Byte 0 lies in the stored field, so the stored and computed values now differ.
  odd[0] = std::byte{1};
  EXPECT_FALSE(verify_block_checksum(1, odd));
}

// The sums word by word, reduced at every step, as the format defines them.
std::uint64_t checksum_word_by_word(const std::vector<std::byte>& block) {
  constexpr std::uint64_t kModulus = 0xffffffff;
  std::uint64_t sum1 = 0;
  std::uint64_t sum2 = 0;
  // Starting at 8 keeps the stored checksum out of its own sum.
  for (std::size_t offset = 8; offset < block.size(); offset += 4) {
    sum1 = (sum1 + host::load_le<std::uint32_t>(block, offset)) % kModulus;
    sum2 = (sum2 + sum1) % kModulus;
  }
  // Example: sum1 1 and sum2 2 give c1 = 0xffffffff - 3 = 0xfffffffc and c2 = 0xffffffff - ((1 +
  // 0xfffffffc) % 0xffffffff) = 2, and c2 goes in the high half.
  const std::uint64_t c1 = kModulus - ((sum1 + sum2) % kModulus);
  const std::uint64_t c2 = kModulus - ((sum1 + c1) % kModulus);
  return (c2 << 32) | c1;
}

TEST(ComputeBlockChecksum, MatchesTheSumsWordByWord) {
  // Sizes around the runs the sums are reduced after, words all ones (the
  // largest sums) and a pattern.
  for (const std::size_t size : {std::size_t{12}, std::size_t{4096}, std::size_t{16392}, std::size_t{65536}}) {
    SCOPED_TRACE(size);
    const auto patterned = testing::patterned_bytes(size);
    EXPECT_EQ(compute_block_checksum(patterned), checksum_word_by_word(patterned));
    // Each 0xffffffff word equals the modulus, so the reduced sums stay at zero while the raw
    // totals added in are as large as they can be.
    const std::vector<std::byte> ones(size, std::byte{0xff});
    EXPECT_EQ(compute_block_checksum(ones), checksum_word_by_word(ones));
  }
}

TEST(VerifyBlockChecksum, RealContainerBlocksVerify) {
  VANDREL_FIXTURE_OR_SKIP(image, "apfs/dfvfs-apfs.raw");
  const auto reader = block::FileBlockReader::open(image);
  ASSERT_TRUE(reader);
  // Block 0 of the image, read at the common 4096-byte size.
  const auto superblock = (*reader)->read_vec(0, 4096);
  ASSERT_TRUE(superblock);
  EXPECT_TRUE(verify_block_checksum(0, *superblock));
  auto flipped = *superblock;
  flipped[200] ^= std::byte{0x10};
  // Only the kind is compared, since the computed value depends on the fixture's bytes.
  EXPECT_EQ(testing::failure_of(verify_block_checksum(0, flipped)).kind, ApfsErrorKind::checksum_mismatch);
}

TEST(ApfsError, DisplayTexts) {
  const std::pair<ApfsError, std::string> cases[] = {
      {block::BlockError::no_apfs_found(), "No APFS container or partition found in source"},
      {ApfsError::object_not_found(1026, 5), "Object not found: OID 1026 (xid <= 5)"},
      {ApfsError::volume_not_found("index 3"), "Volume not found: index 3"},
      {ApfsError::path_not_found("/a/b"), "Path not found in APFS volume: /a/b"},
      {ApfsError::not_a_directory("/a"), "Not a directory: /a"},
      {ApfsError::not_a_file("/d"), "Not a regular file: /d"},
      {ApfsError::volume_locked(), "Volume is encrypted and locked. Unlock with a valid passphrase first."},
      {ApfsError::decryption_failed(), "Incorrect passphrase or unsupported APFS keybag encryption method."},
      {ApfsError::unsupported_compression(13), "Unsupported APFS compression type: 13"},
      {ApfsError::unsafe_path("../x"), "Unsafe output path rejected (path traversal protection): ../x"},
      {ApfsError::cancelled(), "Operation cancelled by user"},
      {ApfsError::io(5), "I/O error: Input/output error (os error 5)"},
  };
  // The first case builds its ApfsError from a BlockError, so block-layer errors keep their own
  // text.
  for (const auto& [error, text] : cases) EXPECT_EQ(error.message(), text);
}

}  // namespace
}  // namespace vandrel::core
