#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "vandrel/block/block_reader.h"
#include "vandrel/block/lru_cache.h"

namespace vandrel::block {

// A least-recently-used cache of 4096-byte pages over another reader. Requests
// of up to 16 pages are served page by page through the cache; longer ones go
// straight to the wrapped reader so bulk data neither pays for copies nor
// flushes the metadata out.
//
// The page table's mutex is never held while the wrapped reader is read. Two
// threads missing the same page both read it; the first insertion wins and the
// other uses its own copy once.
class CachedBlockReader final : public BlockReader {
 public:
  static constexpr std::uint64_t kPageSize = 4096;
  static constexpr std::size_t kMaxPages = 2048;
  static constexpr std::uint64_t kMaxCachedRequest = 16 * kPageSize;
  static constexpr std::uint64_t kMaxPrefetchPages = 16;

  [[nodiscard]] static std::shared_ptr<CachedBlockReader> create(SharedReader inner);

  [[nodiscard]] std::uint64_t size() const override { return inner_->size(); }
  [[nodiscard]] std::uint32_t sector_size() const override { return inner_->sector_size(); }
  [[nodiscard]] BlockResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const override;
  [[nodiscard]] std::string_view source_kind() const override { return inner_->source_kind(); }
  // A range that is exactly one whole page is that page itself, shared.
  [[nodiscard]] BlockResult<SharedBytes> read_shared(std::uint64_t offset, std::uint64_t length) const override;
  // The whole pages of the range, up to 16 of them, that are not cached yet
  // are read in one request from their first to their last and kept, so a
  // run of neighbouring metadata blocks costs one request rather than one
  // each. A request that fails keeps nothing; a short last page is left to
  // an ordinary miss.
  void prefetch(std::uint64_t offset, std::uint64_t length) const override;

  // Page indexes from least to most recently used; for tests.
  [[nodiscard]] std::vector<std::uint64_t> cached_pages() const;

 private:
  // Pages are written once, before they are first cached, and only read
  // after; the cache hands them out as SharedBytes.
  using Page = std::shared_ptr<std::vector<std::byte>>;
  // Evicted pages kept for reuse. A large allocation per miss costs more than
  // the read it serves (the allocator sweeps its small free lists first).
  static constexpr std::size_t kMaxSparePages = 16;

  explicit CachedBlockReader(SharedReader inner) : inner_(std::move(inner)), pages_(kMaxPages) {}

  // Page `index` from the cache, or read from the wrapped reader and kept.
  [[nodiscard]] BlockResult<Page> page_at(std::uint64_t index) const;
  // A whole-page buffer to read into: a spare one, or a new one.
  [[nodiscard]] Page take_spare_page() const;
  // Keeps a page just read; pages evicted for it become spares.
  void keep_page(std::uint64_t index, Page page) const;

  SharedReader inner_;
  mutable LruCache<std::uint64_t, Page> pages_;
  mutable std::mutex spare_mutex_;
  mutable std::vector<Page> spare_pages_;
  mutable std::mutex prefetch_mutex_;
  mutable std::vector<std::byte> prefetch_buffer_;
};

}  // namespace vandrel::block
