#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "vandrel/block/block_error.h"

namespace vandrel::block {

// An immutable buffer that several holders may share, such as a cached page.
using SharedBytes = std::shared_ptr<const std::vector<std::byte>>;

// Positional reads of one medium: a disk, a partition or an image. Every
// implementation is safe to call from many threads at once and is shared
// through SharedReader; nothing here ever writes to the medium.
class BlockReader {
 public:
  virtual ~BlockReader() = default;

  // Byte length of the medium.
  [[nodiscard]] virtual std::uint64_t size() const = 0;
  // Logical sector size in bytes.
  [[nodiscard]] virtual std::uint32_t sector_size() const = 0;
  // Fills the whole buffer with the bytes at [offset, offset + buffer.size()),
  // or fails; after a failure the buffer holds unspecified bytes.
  [[nodiscard]] virtual BlockResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const = 0;
  // "raw", "block-device", "sparsebundle" or "udif-dmg"; wrappers report the
  // kind of the reader they wrap.
  [[nodiscard]] virtual std::string_view source_kind() const = 0;

  // A new buffer of exactly `length` bytes read at `offset`. The range is
  // checked against `size` before anything is allocated, so a length taken
  // from a damaged structure cannot allocate more than the medium holds.
  [[nodiscard]] BlockResult<std::vector<std::byte>> read_vec(std::uint64_t offset, std::uint64_t length) const;

  // The bytes of `read_vec` as a shared, immutable buffer. Readers that keep
  // pages hand out their own page when the range is exactly one of them, so a
  // metadata block read on a cache hit allocates and copies nothing; the
  // others read into a new buffer.
  [[nodiscard]] virtual BlockResult<SharedBytes> read_shared(std::uint64_t offset, std::uint64_t length) const;

  // A hint that [offset, offset + length) is about to be read piece by piece:
  // readers that keep pages may read the range in one go and keep it. Never
  // fails and changes no result: a range that does not read is left for the
  // reads that follow, which report its error. Others ignore it.
  virtual void prefetch(std::uint64_t offset, std::uint64_t length) const {
    static_cast<void>(offset);
    static_cast<void>(length);
  }
};

using SharedReader = std::shared_ptr<const BlockReader>;

}  // namespace vandrel::block
