/*
 * Shows a window [offset_, offset_ + length_) of another reader as a reader of its own. create
 * checks once that the window fits inside the inner reader; after that each read is checked
 * against length_ and passed on shifted by offset_.
 */
#include "vandrel/block/sub_range.h"

#include <algorithm>

#include "vandrel/host/checked.h"

namespace vandrel::block {

BlockResult<std::shared_ptr<SubRangeReader>> SubRangeReader::create(SharedReader inner, std::uint64_t offset,
                                                                    std::uint64_t length) {
  // The inner size is read only here; the window is not checked against it again later.
  const std::uint64_t inner_size = inner->size();
  if (!host::range_fits(offset, length, inner_size))
    return std::unexpected(BlockError::out_of_bounds(offset, length, inner_size));
  return std::shared_ptr<SubRangeReader>(new SubRangeReader(std::move(inner), offset, length));
}

BlockResult<void> SubRangeReader::read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  // The explicit type argument makes buffer.size() match the uint64_t bounds.
  if (!host::range_fits<std::uint64_t>(offset, buffer.size(), length_))
    return std::unexpected(BlockError::out_of_bounds(offset, buffer.size(), length_));
  return inner_->read_exact_at(offset_ + offset, buffer);
}

BlockResult<SharedBytes> SubRangeReader::read_shared(std::uint64_t offset, std::uint64_t length) const {
  // An empty read keeps the window's own rule for offsets past its end.
  if (length == 0) return BlockReader::read_shared(offset, length);
  if (!host::range_fits(offset, length, length_))
    return std::unexpected(BlockError::out_of_bounds(offset, length, length_));
  return inner_->read_shared(offset_ + offset, length);
}

void SubRangeReader::prefetch(std::uint64_t offset, std::uint64_t length) const {
  // Prefetch is only a hint: a start past the window is dropped and the length is clamped, so
  // offset 90 of a 100-byte window with length 50 asks for 10.
  if (offset >= length_) return;
  inner_->prefetch(offset_ + offset, std::min(length, length_ - offset));
}

}  // namespace vandrel::block
