#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "vandrel/block/block_reader.h"

namespace vandrel::testing {

// A BlockReader over bytes in memory that records every read it serves and can
// be told to fail chosen reads.
class MemoryReader final : public block::BlockReader {
 public:
  struct Read {
    std::uint64_t offset;
    std::uint64_t length;
  };
  using FailWhen = std::function<bool(std::uint64_t offset, std::uint64_t length)>;

  explicit MemoryReader(std::vector<std::byte> bytes, std::uint32_t sector_size = 512, std::string_view kind = "raw")
      : bytes_(std::move(bytes)), sector_size_(sector_size), kind_(kind) {}

  [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }
  [[nodiscard]] std::uint32_t sector_size() const override { return sector_size_; }
  [[nodiscard]] block::BlockResult<void> read_exact_at(std::uint64_t offset,
                                                       std::span<std::byte> buffer) const override;
  [[nodiscard]] std::string_view source_kind() const override { return kind_; }

  void fail_when(FailWhen predicate);
  [[nodiscard]] std::vector<Read> reads() const;
  void clear_reads();

 private:
  std::vector<std::byte> bytes_;
  std::uint32_t sector_size_;
  std::string_view kind_;
  mutable std::mutex mutex_;
  mutable std::vector<Read> reads_;
  FailWhen fail_;
};

// Bytes whose value at offset i is a simple function of i, so a misplaced copy
// shows.
[[nodiscard]] std::vector<std::byte> patterned_bytes(std::size_t length);

}  // namespace vandrel::testing
