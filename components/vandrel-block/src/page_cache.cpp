#include "vandrel/block/page_cache.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "vandrel/host/checked.h"

namespace vandrel::block {
namespace {

// How far below the heap's end a new page may lie for the memory after it to
// be taken as the heap's own.
constexpr std::uintptr_t kNearHeapEnd = std::uintptr_t{1} << 20;

// Asks the kernel to make present the memory from `start` up to `length`
// bytes on, when it lies just below the end of the process's heap: memory
// the allocator has taken from the system but not handed out yet. Only a
// hint: nothing in the memory changes, and where it is not offered the
// first writes fault the pages in as usual.
void make_present_after(const std::byte* start, std::size_t length) {
#ifdef MADV_POPULATE_WRITE
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto heap_end = reinterpret_cast<std::uintptr_t>(::sbrk(0));
  const auto from = reinterpret_cast<std::uintptr_t>(start);
  if (page == 0 || heap_end == static_cast<std::uintptr_t>(-1) || from >= heap_end || heap_end - from > kNearHeapEnd)
    return;
  const std::uintptr_t low = from - from % page;
  const std::uintptr_t high = std::min<std::uintptr_t>(heap_end, from + length);
  if (high > low) ::madvise(reinterpret_cast<void*>(low), high - low, MADV_POPULATE_WRITE);
#else
  static_cast<void>(start);
  static_cast<void>(length);
#endif
}

}  // namespace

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
    auto found = page_at(index);
    if (!found) return std::unexpected(std::move(found).error());
    const Page page = *std::move(found);
    const std::uint64_t available = host::saturating_sub<std::uint64_t>(page->size(), within);
    const std::uint64_t count = std::min(n - copied, available);
    if (count == 0) return std::unexpected(BlockError::out_of_bounds(position, n - copied, medium));
    std::copy_n(page->begin() + static_cast<std::ptrdiff_t>(within), count,
                buffer.begin() + static_cast<std::ptrdiff_t>(copied));
    copied += count;
  }
  return {};
}

BlockResult<SharedBytes> CachedBlockReader::read_shared(std::uint64_t offset, std::uint64_t length) const {
  if (length != kPageSize || offset % kPageSize != 0 || !host::range_fits(offset, length, inner_->size()))
    return BlockReader::read_shared(offset, length);
  auto page = page_at(offset / kPageSize);
  if (!page) return std::unexpected(std::move(page).error());
  // A page cut short by a medium that shrank since the check is not the range
  // asked for; the copying path reports it.
  if ((*page)->size() != kPageSize) return BlockReader::read_shared(offset, length);
  return *std::move(page);
}

BlockResult<CachedBlockReader::Page> CachedBlockReader::page_at(std::uint64_t index) const {
  if (auto cached = pages_.find(index)) return *std::move(cached);
  const std::uint64_t page_start = index * kPageSize;
  const std::uint64_t length = std::min(kPageSize, host::saturating_sub(inner_->size(), page_start));
  Page fresh = length == kPageSize ? take_spare_page() : std::make_shared<std::vector<std::byte>>(length);
  if (auto read = inner_->read_exact_at(page_start, *fresh); !read) return std::unexpected(std::move(read).error());
  keep_page(index, fresh);
  return fresh;
}

void CachedBlockReader::keep_page(std::uint64_t index, Page page) const {
  pages_.insert(index, std::move(page), 0, [this](Page&& evicted) {
    // Only a page nobody else holds may be written again; no new holder can
    // appear, as the page has left the table. The fence pairs with the
    // release of the last other holder, whose reads come before the reuse.
    if (evicted.use_count() != 1 || evicted->size() != kPageSize) return;
    std::atomic_thread_fence(std::memory_order_acquire);
    const std::lock_guard lock(spare_mutex_);
    if (spare_pages_.size() < kMaxSparePages) spare_pages_.push_back(std::move(evicted));
  });
}

void CachedBlockReader::prefetch(std::uint64_t offset, std::uint64_t length) const {
  const std::uint64_t medium = inner_->size();
  if (length == 0 || offset >= medium) return;
  // Whole pages only, and no more of them than one request may bring.
  const std::uint64_t end = std::min(host::saturating_add(offset, length), medium);
  std::uint64_t first = offset / kPageSize;
  std::uint64_t last = std::min(end / kPageSize, first + kMaxPrefetchPages);  // one past the last
  while (first < last && pages_.contains(first)) ++first;
  while (last > first && pages_.contains(last - 1)) --last;
  if (first == last) return;
  // One run at a time: a thread that finds another reading ahead leaves
  // its hint, rather than wait. The run's buffer is kept between runs.
  const std::unique_lock running(prefetch_mutex_, std::try_to_lock);
  if (!running.owns_lock()) return;
  prefetch_buffer_.resize(kMaxPrefetchPages * kPageSize);
  const std::span<std::byte> run(prefetch_buffer_.data(), (last - first) * kPageSize);
  // The run is read as it stands on the medium; a page that another reader
  // cached meanwhile keeps its own copy, as with two misses of one page.
  if (!inner_->read_exact_at(first * kPageSize, run)) return;
  for (std::uint64_t index = first; index < last; ++index) {
    if (pages_.contains(index)) continue;
    Page page = take_spare_page();
    const auto from = run.begin() + static_cast<std::ptrdiff_t>((index - first) * kPageSize);
    std::copy_n(from, kPageSize, page->begin());
    keep_page(index, std::move(page));
  }
}

CachedBlockReader::Page CachedBlockReader::take_spare_page() const {
  const std::lock_guard lock(spare_mutex_);
  if (spare_pages_.empty()) {
    // New pages come in a batch. Once the first is made, the memory the
    // allocator holds ready past it, where the rest will most likely go, is
    // made present in one request rather than by one fault a page, which
    // costs more than the read that fills the page.
    spare_pages_.push_back(std::make_shared<std::vector<std::byte>>(kPageSize));
    make_present_after(spare_pages_.back()->data() + kPageSize, kMaxSparePages * (kPageSize + 64));
    for (std::size_t i = 1; i < kMaxSparePages; ++i)
      spare_pages_.push_back(std::make_shared<std::vector<std::byte>>(kPageSize));
  }
  Page spare = std::move(spare_pages_.back());
  spare_pages_.pop_back();
  return spare;
}

std::vector<std::uint64_t> CachedBlockReader::cached_pages() const { return pages_.keys(); }

}  // namespace vandrel::block
