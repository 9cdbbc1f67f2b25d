#pragma once

// Header-only so that the fuzz targets and benchmarks, which do not link the
// test library, can use it too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vandrel/block/block_reader.h"
#include "vandrel/host/bytes.h"
#include "vandrel/host/checked.h"

namespace vandrel::testing {

// A BlockReader over bytes that the caller keeps alive: a fuzz input, or an
// image built in memory. No bookkeeping, so it costs what a copy costs.
class SpanReader final : public block::BlockReader {
 public:
  explicit SpanReader(host::Bytes bytes) : bytes_(bytes) {}

  [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }
  [[nodiscard]] std::uint32_t sector_size() const override { return 512; }
  [[nodiscard]] block::BlockResult<void> read_exact_at(std::uint64_t offset,
                                                       std::span<std::byte> buffer) const override {
    if (!host::range_fits<std::uint64_t>(offset, buffer.size(), bytes_.size()))
      return std::unexpected(block::BlockError::out_of_bounds(offset, buffer.size(), bytes_.size()));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
    return {};
  }
  [[nodiscard]] std::string_view source_kind() const override { return "raw"; }

 private:
  host::Bytes bytes_;
};

}  // namespace vandrel::testing
