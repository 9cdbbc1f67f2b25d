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

// Shared reads through a window pass the window's checks and reach the
// cache below in its own offsets, so an aligned partition still hands out
// cached pages.
TEST(SubRangeReader, SharedReadsReachThePageCache) {
  constexpr std::uint64_t kPage = CachedBlockReader::kPageSize;
  const std::vector<std::byte> content = testing::patterned_bytes(8 * kPage);
  const auto cache = CachedBlockReader::create(std::make_shared<testing::MemoryReader>(content));
  const auto window = SubRangeReader::create(cache, 2 * kPage, 4 * kPage);
  ASSERT_TRUE(window);
  const auto page = (*window)->read_shared(kPage, kPage);
  ASSERT_TRUE(page);
  EXPECT_TRUE(std::equal((*page)->begin(), (*page)->end(), content.begin() + 3 * kPage));
  const auto again = cache->read_shared(3 * kPage, kPage);
  ASSERT_TRUE(again);
  EXPECT_EQ(page->get(), again->get());

  const auto past = (*window)->read_shared(3 * kPage + 1, kPage);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), BlockError::out_of_bounds(3 * kPage + 1, kPage, 4 * kPage));
  EXPECT_TRUE((*window)->read_shared(4 * kPage, 0));
  EXPECT_FALSE((*window)->read_shared(4 * kPage + 1, 0));

  // Reading ahead reaches the cache too, cut at the window's end.
  (*window)->prefetch(kPage, 10 * kPage);
  (*window)->prefetch(4 * kPage, kPage);
  EXPECT_EQ(cache->cached_pages(), (std::vector<std::uint64_t>{3, 4, 5}));
}

}  // namespace
}  // namespace vandrel::block
