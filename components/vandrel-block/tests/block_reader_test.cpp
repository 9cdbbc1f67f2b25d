/*
 * Checks the display and diagnostic texts of each BlockError factory, and checks that read_vec
 * rejects an impossible length before it allocates or reads. The MemoryReader records the reads it
 * serves, so an empty record proves the bounds check came first.
 */
#include "vandrel/block/block_reader.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "vandrel/testing/memory_reader.h"

namespace vandrel::block {
namespace {

TEST(BlockError, DisplayTexts) {
  struct Case {
    BlockError error;
    std::string text;
  };
  const Case cases[] = {
      {BlockError::io(ENOENT), "I/O error: No such file or directory (os error 2)"},
      {BlockError::permission_denied("/dev/disk4", "Try sudo."), "Permission denied opening '/dev/disk4'. Try sudo."},
      {BlockError::out_of_bounds(4096, 10, 4100), "Read out of bounds: offset 4096 + len 10 exceeds media size 4100"},
      {BlockError::invalid_format("missing koly trailer"), "Invalid disk image format: missing koly trailer"},
      {BlockError::unsupported_compression("bzip2"), "Unsupported compression method in disk image: bzip2"},
      {BlockError::no_apfs_found(), "No APFS container or partition found in source"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.error.message(), c.text);
  // diagnostic() gives a structured form naming each field, separate from the user-facing
  // message().
  EXPECT_EQ(BlockError::out_of_bounds(1, 2, 3).diagnostic(), "OutOfBounds { offset: 1, len: 2, size: 3 }");
}

TEST(ReadVec, ChecksBoundsBeforeAllocating) {
  const testing::MemoryReader reader(testing::patterned_bytes(8192));
  // A length near 2^64 would be a giant allocation; it must fail first.
  const auto huge = reader.read_vec(16, ~std::uint64_t{0} - 8);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), BlockError::out_of_bounds(16, ~std::uint64_t{0} - 8, 8192));
  EXPECT_TRUE(reader.reads().empty());

  // 8190 + 2 ends exactly at the 8192-byte size, which is the largest allowed end.
  const auto tail = reader.read_vec(8190, 2);
  ASSERT_TRUE(tail);
  const auto content = testing::patterned_bytes(8192);
  EXPECT_EQ(*tail, std::vector<std::byte>(content.end() - 2, content.end()));
}

}  // namespace
}  // namespace vandrel::block
