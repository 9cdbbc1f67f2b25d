/*
 * Default BlockReader helpers that build on the one required read, read_exact_at into a caller's
 * span, to return owned or shared byte buffers. Readers may override read_shared, as
 * SubRangeReader declares.
 */
#include "vandrel/block/block_reader.h"

#include <cerrno>

#include "vandrel/host/bytes.h"
#include "vandrel/host/checked.h"

namespace vandrel::block {

BlockResult<std::vector<std::byte>> BlockReader::read_vec(std::uint64_t offset, std::uint64_t length) const {
  // An empty read keeps each reader's own rule for offsets past the end.
  if (length == 0) {
    if (auto read = read_exact_at(offset, {}); !read) return std::unexpected(std::move(read).error());
    return std::vector<std::byte>{};
  }
  // Bounds are checked before allocating, so a huge length past the end fails as OutOfBounds
  // instead of attempting the allocation.
  const std::uint64_t medium = size();
  if (!host::range_fits(offset, length, medium))
    return std::unexpected(BlockError::out_of_bounds(offset, length, medium));
  // A length that fits the medium can still exceed size_t on a narrower platform; that case is
  // also reported as OutOfBounds.
  const auto count = host::narrow<std::size_t>(length);
  if (!count) return std::unexpected(BlockError::out_of_bounds(offset, length, medium));
  auto buffer = host::try_make_buffer(*count);
  // An allocation failure comes back as an I/O error carrying ENOMEM instead of an exception.
  if (!buffer) return std::unexpected(BlockError::io(ENOMEM));
  if (auto read = read_exact_at(offset, *buffer); !read) return std::unexpected(std::move(read).error());
  return *std::move(buffer);
}

BlockResult<SharedBytes> BlockReader::read_shared(std::uint64_t offset, std::uint64_t length) const {
  auto bytes = read_vec(offset, length);
  if (!bytes) return std::unexpected(std::move(bytes).error());
  // Any error from read_vec passes through unchanged; on success the bytes end up in a shared
  // read-only vector.
  return std::make_shared<const std::vector<std::byte>>(*std::move(bytes));
}

}  // namespace vandrel::block
