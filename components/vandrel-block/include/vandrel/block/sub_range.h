#pragma once

#include <memory>

#include "vandrel/block/block_reader.h"

namespace vandrel::block {

// A window [offset, offset + length) over another reader, such as one
// partition of a disk. Reads are checked against the window; the wrapped
// reader's errors pass through unchanged, in its own offsets.
class SubRangeReader final : public BlockReader {
 public:
  // OutOfBounds when the window does not lie inside the wrapped reader.
  [[nodiscard]] static BlockResult<std::shared_ptr<SubRangeReader>> create(SharedReader inner, std::uint64_t offset,
                                                                           std::uint64_t length);

  [[nodiscard]] std::uint64_t size() const override { return length_; }
  [[nodiscard]] std::uint32_t sector_size() const override { return inner_->sector_size(); }
  [[nodiscard]] BlockResult<void> read_exact_at(std::uint64_t offset, std::span<std::byte> buffer) const override;
  [[nodiscard]] std::string_view source_kind() const override { return inner_->source_kind(); }
  [[nodiscard]] BlockResult<SharedBytes> read_shared(std::uint64_t offset, std::uint64_t length) const override;
  // Passed on for the part of the range inside the window.
  void prefetch(std::uint64_t offset, std::uint64_t length) const override;

  [[nodiscard]] std::uint64_t offset() const { return offset_; }

 private:
  SubRangeReader(SharedReader inner, std::uint64_t offset, std::uint64_t length)
      : inner_(std::move(inner)), offset_(offset), length_(length) {}

  SharedReader inner_;
  std::uint64_t offset_;
  std::uint64_t length_;
};

}  // namespace vandrel::block
