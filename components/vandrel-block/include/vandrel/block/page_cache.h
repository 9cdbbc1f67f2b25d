#pragma once

#include <cstdint>
#include <memory>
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

  [[nodiscard]] static std::shared_ptr<CachedBlockReader> create(SharedReader inner);

  [[nodiscard]] std::uint64_t size() const override { return inner_->size(); }
  [[nodiscard]] std::uint32_t sector_size() const override { return inner_->sector_size(); }
  [[nodiscard]] BlockResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const override;
  [[nodiscard]] std::string_view source_kind() const override { return inner_->source_kind(); }

  // Page indexes from least to most recently used; for tests.
  [[nodiscard]] std::vector<std::uint64_t> cached_pages() const;

 private:
  using Page = std::shared_ptr<const std::vector<std::byte>>;

  explicit CachedBlockReader(SharedReader inner) : inner_(std::move(inner)), pages_(kMaxPages) {}

  SharedReader inner_;
  mutable LruCache<std::uint64_t, Page> pages_;
};

}  // namespace vandrel::block
