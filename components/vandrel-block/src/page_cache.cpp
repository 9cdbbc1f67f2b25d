#include "vandrel/block/page_cache.h"

#include <algorithm>

#include "vandrel/host/checked.h"

namespace vandrel::block {

std::shared_ptr<CachedBlockReader> CachedBlockReader::create(SharedReader inner) {
  return std::shared_ptr<CachedBlockReader>(new CachedBlockReader(std::move(inner)));
}

BlockResult<void> CachedBlockReader::read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  const std::uint64_t medium = inner_->size();
  const std::uint64_t n = buffer.size();
  if (!host::range_fits(offset, n, medium)) return std::unexpected(BlockError::out_of_bounds(offset, n, medium));
  if (n > kMaxCachedRequest) return inner_->read_exact_at(offset, buffer);

  std::uint64_t copied = 0;
  while (copied < n) {
    const std::uint64_t position = offset + copied;
    const std::uint64_t index = position / kPageSize;
    const std::uint64_t within = position % kPageSize;
    Page page = pages_.find(index).value_or(nullptr);
    if (!page) {
      const std::uint64_t page_start = index * kPageSize;
      const std::uint64_t length = std::min(kPageSize, host::saturating_sub(inner_->size(), page_start));
      auto fresh = std::make_shared<std::vector<std::byte>>(length);
      if (auto read = inner_->read_exact_at(page_start, *fresh); !read) return read;
      page = std::move(fresh);
      pages_.insert(index, page);
    }
    const std::uint64_t available = host::saturating_sub<std::uint64_t>(page->size(), within);
    const std::uint64_t count = std::min(n - copied, available);
    if (count == 0) return std::unexpected(BlockError::out_of_bounds(position, n - copied, medium));
    std::copy_n(page->begin() + static_cast<std::ptrdiff_t>(within), count,
                buffer.begin() + static_cast<std::ptrdiff_t>(copied));
    copied += count;
  }
  return {};
}

std::vector<std::uint64_t> CachedBlockReader::cached_pages() const { return pages_.keys(); }

}  // namespace vandrel::block
