/*
 * Serves test reads from an in-memory byte buffer. Each call is logged under the mutex, then
 * checked against the buffer's bounds, optionally failed with EIO by a predicate that can be
 * swapped at any time, and finally copied out.
 */
#include "vandrel/testing/memory_reader.h"

#include <algorithm>
#include <cerrno>

#include "vandrel/host/checked.h"

namespace vandrel::testing {

block::BlockResult<void> MemoryReader::read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const {
  FailWhen fail;
  {
    // Logging comes before every check, so empty, out-of-bounds and failing reads all appear in
    // reads(). The predicate is copied so that it runs outside the lock.
    const std::lock_guard lock(mutex_);
    reads_.push_back({offset, buffer.size()});
    fail = fail_;
  }
  if (buffer.empty()) return {};
  if (!host::range_fits<std::uint64_t>(offset, buffer.size(), bytes_.size()))
    return std::unexpected(block::BlockError::out_of_bounds(offset, buffer.size(), bytes_.size()));
  if (fail && fail(offset, buffer.size())) return std::unexpected(block::BlockError::io(EIO));
  std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
  return {};
}

void MemoryReader::fail_when(FailWhen predicate) {
  const std::lock_guard lock(mutex_);
  fail_ = std::move(predicate);
}

std::vector<MemoryReader::Read> MemoryReader::reads() const {
  const std::lock_guard lock(mutex_);
  return reads_;
}

void MemoryReader::clear_reads() {
  const std::lock_guard lock(mutex_);
  reads_.clear();
}

std::vector<std::byte> patterned_bytes(std::size_t length) {
  std::vector<std::byte> bytes(length);
  // Byte i is (i*7 + i/251) & 0xff; for example, i=251 gives 1758 & 0xff = 222.
  for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::byte>((i * 7 + i / 251) & 0xff);
  return bytes;
}

}  // namespace vandrel::testing
