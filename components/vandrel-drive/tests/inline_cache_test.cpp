#include "vandrel/drive/inline_cache.h"

#include <gtest/gtest.h>

namespace vandrel::drive {
namespace {

std::shared_ptr<const host::Buffer> bytes(std::size_t size) { return std::make_shared<const host::Buffer>(size); }

TEST(InlineContentCache, KeepsRecentContentsUnderItsCaps) {
  InlineContentCache cache(/*total_bytes=*/300, /*entry_bytes=*/150);
  const auto key = [](std::uint64_t inode) { return InlineContentCache::Key{0, "", 7, inode}; };
  cache.insert(key(1), bytes(100));
  cache.insert(key(2), bytes(100));
  cache.insert(key(3), bytes(151));  // larger than one entry may be: never kept
  EXPECT_FALSE(cache.find(key(3)));
  ASSERT_TRUE(cache.find(key(1)));   // now the most recent
  cache.insert(key(4), bytes(150));  // 350 > 300: the least recent (2) leaves
  EXPECT_TRUE(cache.find(key(1)));
  EXPECT_FALSE(cache.find(key(2)));
  EXPECT_TRUE(cache.find(key(4)));
  EXPECT_EQ(cache.held_bytes(), 250u);
  // The same inode of a snapshot or of another view is another content.
  EXPECT_FALSE(cache.find(InlineContentCache::Key{0, "Snapshot 1", 7, 1}));
  EXPECT_FALSE(cache.find(InlineContentCache::Key{0, "", 8, 1}));
}

}  // namespace
}  // namespace vandrel::drive
