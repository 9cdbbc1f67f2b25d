#include "vandrel/block/sub_range.h"

#include <gtest/gtest.h>

#include "vandrel/block/page_cache.h"
#include "vandrel/testing/memory_reader.h"

namespace vandrel::block {
namespace {

TEST(SubRangeReader, WindowBoundsAndPassThrough) {
  const auto inner = std::make_shared<testing::MemoryReader>(testing::patterned_bytes(10000), 4096, "block-device");
  ASSERT_FALSE(SubRangeReader::create(inner, 9000, 1001));
  const auto wraps = SubRangeReader::create(inner, ~std::uint64_t{0}, 2);
  ASSERT_FALSE(wraps);
  EXPECT_EQ(wraps.error(), BlockError::out_of_bounds(~std::uint64_t{0}, 2, 10000));

  const auto window = SubRangeReader::create(inner, 1000, 2000);
  ASSERT_TRUE(window);
  const auto& sub = **window;
  EXPECT_EQ(sub.size(), 2000u);
  EXPECT_EQ(sub.sector_size(), 4096u);
  EXPECT_EQ(sub.source_kind(), "block-device");

  const auto bytes = sub.read_vec(1990, 10);
  ASSERT_TRUE(bytes);
  EXPECT_EQ((*bytes)[0], testing::patterned_bytes(10000)[2990]);
  const auto past = sub.read_vec(1991, 10);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), BlockError::out_of_bounds(1991, 10, 2000));

  // Empty reads: fine at the end, out of bounds beyond it.
  EXPECT_TRUE(sub.read_exact_at(2000, {}));
  EXPECT_FALSE(sub.read_exact_at(2001, {}));
}

}  // namespace
}  // namespace vandrel::block
