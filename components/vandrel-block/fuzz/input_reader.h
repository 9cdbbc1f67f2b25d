#pragma once

// The fuzz input as a source: a BlockReader over the bytes libFuzzer hands in.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "vandrel/block/block_reader.h"
#include "vandrel/host/bytes.h"

namespace vandrel::fuzz {

class InputReader final : public block::BlockReader {
 public:
  explicit InputReader(host::Bytes bytes) : bytes_(bytes) {}
  [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }
  [[nodiscard]] std::uint32_t sector_size() const override { return 512; }
  [[nodiscard]] block::BlockResult<void> read_exact_at(std::uint64_t offset,
                                                       std::span<std::byte> buffer) const override {
    if (offset > bytes_.size() || buffer.size() > bytes_.size() - offset)
      return std::unexpected(block::BlockError::out_of_bounds(offset, buffer.size(), bytes_.size()));
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), buffer.size(), buffer.begin());
    return {};
  }
  [[nodiscard]] std::string_view source_kind() const override { return "raw"; }

 private:
  host::Bytes bytes_;
};

inline host::Bytes input_bytes(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const std::byte*>(data), size};
}

}  // namespace vandrel::fuzz
