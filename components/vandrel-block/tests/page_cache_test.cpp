#include "vandrel/block/page_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "vandrel/testing/memory_reader.h"

namespace vandrel::block {
namespace {

using testing::MemoryReader;
constexpr std::uint64_t kPage = CachedBlockReader::kPageSize;

struct Fixture {
  std::vector<std::byte> content;
  std::shared_ptr<MemoryReader> inner;
  std::shared_ptr<CachedBlockReader> cache;
  explicit Fixture(std::size_t size)
      : content(testing::patterned_bytes(size)),
        inner(std::make_shared<MemoryReader>(content)),
        cache(CachedBlockReader::create(inner)) {}
  bool read_matches(std::uint64_t offset, std::size_t length) const {
    std::vector<std::byte> buffer(length);
    if (!cache->read_exact_at(offset, buffer)) return false;
    return std::equal(buffer.begin(), buffer.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
  }
};

TEST(CachedBlockReader, ServesRequestsPageByPage) {
  Fixture f(300'000);
  // A 10-byte read across a page boundary: two page loads.
  ASSERT_TRUE(f.read_matches(kPage - 5, 10));
  EXPECT_EQ(f.cache->cached_pages(), (std::vector<std::uint64_t>{0, 1}));
  ASSERT_EQ(f.inner->reads().size(), 2u);
  EXPECT_EQ(f.inner->reads()[1].offset, kPage);
  EXPECT_EQ(f.inner->reads()[1].length, kPage);

  // Exactly 16 pages is still cached: at offset 1 it spans 17 pages.
  f.inner->clear_reads();
  ASSERT_TRUE(f.read_matches(1, 65536));
  EXPECT_EQ(f.cache->cached_pages().size(), 17u);
  EXPECT_EQ(f.inner->reads().size(), 15u);  // pages 0 and 1 were hits

  // One byte more bypasses the cache entirely.
  f.inner->clear_reads();
  ASSERT_TRUE(f.read_matches(100'000, 65537));
  ASSERT_EQ(f.inner->reads().size(), 1u);
  EXPECT_EQ(f.inner->reads()[0].length, 65537u);
  EXPECT_EQ(f.cache->cached_pages().size(), 17u);
}

TEST(CachedBlockReader, ShortLastPageAndBounds) {
  Fixture f(10'000);
  ASSERT_TRUE(f.read_matches(9999, 1));
  ASSERT_EQ(f.inner->reads().size(), 1u);
  EXPECT_EQ(f.inner->reads()[0].offset, 2 * kPage);
  EXPECT_EQ(f.inner->reads()[0].length, 1808u);

  std::vector<std::byte> buffer(2);
  const auto past = f.cache->read_exact_at(9999, buffer);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), BlockError::out_of_bounds(9999, 2, 10'000));
  EXPECT_TRUE(f.cache->read_exact_at(10'000, {}));
  EXPECT_FALSE(f.cache->read_exact_at(10'001, {}));
}

TEST(CachedBlockReader, EvictsLeastRecentlyUsed) {
  const std::size_t pages = CachedBlockReader::kMaxPages;
  Fixture f((pages + 2) * kPage);
  for (std::uint64_t i = 0; i < pages; ++i) ASSERT_TRUE(f.read_matches(i * kPage, 1));
  ASSERT_TRUE(f.read_matches(0, 1));              // page 0 becomes the newest
  ASSERT_TRUE(f.read_matches(pages * kPage, 1));  // evicts page 1, the oldest now
  auto order = f.cache->cached_pages();
  ASSERT_EQ(order.size(), pages);
  EXPECT_EQ(order.front(), 2u);
  EXPECT_EQ(order[order.size() - 2], 0u);
  EXPECT_EQ(order.back(), pages);

  f.inner->clear_reads();
  ASSERT_TRUE(f.read_matches(0, 1));
  EXPECT_TRUE(f.inner->reads().empty()) << "page 0 should still be cached";
  ASSERT_TRUE(f.read_matches(kPage, 1));
  EXPECT_EQ(f.inner->reads().size(), 1u) << "page 1 should have been evicted";
}

TEST(CachedBlockReader, FailedReadCachesNothingOfTheFailingPage) {
  Fixture f(5 * kPage);
  f.inner->fail_when([](std::uint64_t offset, std::uint64_t) { return offset == 2 * kPage; });
  std::vector<std::byte> buffer(3 * kPage);
  const auto read = f.cache->read_exact_at(kPage, buffer);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "I/O error: Input/output error (os error 5)");
  EXPECT_EQ(f.cache->cached_pages(), (std::vector<std::uint64_t>{1}));
  f.inner->fail_when(nullptr);
  EXPECT_TRUE(f.read_matches(kPage, 3 * kPage));
}

TEST(CachedBlockReader, SharedReadsHandOutWholePages) {
  Fixture f(10'000);
  const auto same = [&f](const BlockResult<SharedBytes>& got, std::uint64_t offset, std::size_t length) {
    return got && (*got)->size() == length &&
           std::equal((*got)->begin(), (*got)->end(), f.content.begin() + static_cast<std::ptrdiff_t>(offset));
  };
  // A whole page is the cached page itself: a second read copies nothing.
  const auto first = f.cache->read_shared(kPage, kPage);
  const auto second = f.cache->read_shared(kPage, kPage);
  ASSERT_TRUE(same(first, kPage, kPage));
  ASSERT_TRUE(second);
  EXPECT_EQ(first->get(), second->get());
  EXPECT_EQ(f.inner->reads().size(), 1u);

  // Anything else is read into a buffer of its own, bytes and errors as a
  // read_vec gives them.
  EXPECT_TRUE(same(f.cache->read_shared(1, kPage), 1, kPage));
  EXPECT_TRUE(same(f.cache->read_shared(0, 100), 0, 100));
  EXPECT_TRUE(same(f.cache->read_shared(2 * kPage, 1808), 2 * kPage, 1808));
  const auto past = f.cache->read_shared(2 * kPage, kPage);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error(), BlockError::out_of_bounds(2 * kPage, kPage, 10'000));
}

// Reading ahead brings the missing whole pages of a range in one request of
// the wrapped reader; what follows reads them from the cache.
TEST(CachedBlockReader, PrefetchReadsMissingPagesInOneRequest) {
  Fixture f(40 * kPage + 100);
  ASSERT_TRUE(f.read_matches(2 * kPage, 1));
  ASSERT_TRUE(f.read_matches(5 * kPage, 1));
  f.inner->clear_reads();
  // Pages 2 to 9: page 2 is cached and trims the run, page 5 inside it is
  // read again but keeps its cached copy.
  f.cache->prefetch(2 * kPage + 10, 8 * kPage - 10);
  ASSERT_EQ(f.inner->reads().size(), 1u);
  EXPECT_EQ(f.inner->reads()[0].offset, 3 * kPage);
  EXPECT_EQ(f.inner->reads()[0].length, 7 * kPage);
  EXPECT_EQ(f.cache->cached_pages().size(), 8u);
  f.inner->clear_reads();
  ASSERT_TRUE(f.read_matches(2 * kPage, 8 * kPage));
  EXPECT_TRUE(f.inner->reads().empty());

  // All cached: nothing is read. At most 16 pages are read at once, and a
  // short last page is left to its own miss.
  f.cache->prefetch(3 * kPage, 5 * kPage);
  EXPECT_TRUE(f.inner->reads().empty());
  f.cache->prefetch(12 * kPage, 100 * kPage);
  ASSERT_EQ(f.inner->reads().size(), 1u);
  EXPECT_EQ(f.inner->reads()[0].length, CachedBlockReader::kMaxPrefetchPages * kPage);
  f.inner->clear_reads();
  f.cache->prefetch(38 * kPage, 10 * kPage);
  ASSERT_EQ(f.inner->reads().size(), 1u);
  EXPECT_EQ(f.inner->reads()[0].length, 2 * kPage);
  f.inner->clear_reads();
  f.cache->prefetch(40 * kPage, kPage);
  f.cache->prefetch(41 * kPage, kPage);
  f.cache->prefetch(0, 0);
  EXPECT_TRUE(f.inner->reads().empty());
  ASSERT_TRUE(f.read_matches(40 * kPage, 100));
  EXPECT_EQ(f.inner->reads().size(), 1u);
}

// A range that does not read keeps nothing and reports nothing; the reads
// that follow meet the error themselves.
TEST(CachedBlockReader, FailedPrefetchKeepsNothing) {
  Fixture f(20 * kPage);
  f.inner->fail_when(
      [](std::uint64_t offset, std::uint64_t length) { return offset <= 4 * kPage && 4 * kPage < offset + length; });
  f.cache->prefetch(0, 8 * kPage);
  EXPECT_TRUE(f.cache->cached_pages().empty());
  ASSERT_TRUE(f.read_matches(0, kPage));
  std::vector<std::byte> buffer(kPage);
  const auto failed = f.cache->read_exact_at(4 * kPage, buffer);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "I/O error: Input/output error (os error 5)");
}

// Evicted pages are reused for later misses, but never one that a caller
// still holds: its bytes must stay those it was given.
TEST(CachedBlockReader, HeldPagesSurviveEvictionAndReuse) {
  const std::size_t pages = CachedBlockReader::kMaxPages;
  Fixture f((2 * pages + 64) * kPage);
  const auto held = f.cache->read_shared(0, kPage);
  ASSERT_TRUE(held);
  const std::vector<std::byte> copy = **held;
  for (std::uint64_t i = 1; i < 2 * pages + 64; ++i) {
    const auto page = f.cache->read_shared(i * kPage, kPage);
    ASSERT_TRUE(page);
    ASSERT_TRUE(
        std::equal((*page)->begin(), (*page)->end(), f.content.begin() + static_cast<std::ptrdiff_t>(i * kPage)))
        << "page " << i;
  }
  EXPECT_EQ(**held, copy);
  for (std::uint64_t i = 0; i < 2 * pages + 64; i += 97) ASSERT_TRUE(f.read_matches(i * kPage, kPage));
}

// Many threads over a small cache keep evicting each other's pages; every read
// must still see the right bytes (run under the sanitizers for races).
TEST(CachedBlockReader, ConcurrentReadersSeeCorrectBytes) {
  Fixture f((CachedBlockReader::kMaxPages + 512) * kPage);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&f, &failures, t] {
      std::mt19937_64 random(static_cast<std::uint64_t>(t));
      std::uniform_int_distribution<std::uint64_t> offset(0, f.content.size() - 20'000);
      std::uniform_int_distribution<std::size_t> length(1, 20'000);
      for (int i = 0; i < 400; ++i) {
        if (!f.read_matches(offset(random), length(random))) ++failures;
        if (i % 16 == 0) f.cache->prefetch(offset(random), 8 * kPage);
        const std::uint64_t page = offset(random) / kPage * kPage;
        const auto shared = f.cache->read_shared(page, kPage);
        if (!shared ||
            !std::equal((*shared)->begin(), (*shared)->end(), f.content.begin() + static_cast<std::ptrdiff_t>(page)))
          ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_LE(f.cache->cached_pages().size(), CachedBlockReader::kMaxPages);
}

}  // namespace
}  // namespace vandrel::block
